; The Windows edition's installer: a per-user install (no administrator rights) of
; zorvex-client.exe, its icons, the example settings and the README, with a Start-menu shortcut,
; an optional start at logon and an uninstaller. cmake/packaging-windows.cmake runs makensis with:
;
;   /DZORVEX_VERSION=0.2.0         the program's version
;   /DZORVEX_EXE=...               the built zorvex-client.exe (the tray program)
;   /DZORVEX_CONSOLE_EXE=...       the built zorvex-client.com (the same, for consoles)
;   /DZORVEX_SOURCE_DIR=...        the source tree (icons/, packaging/)
;   /DZORVEX_OUTFILE=...           where the setup program goes
;   /DZORVEX_WEBVIEW2_DIR=...      optional: the folder holding WebView2Loader.dll and its
;                                  licence WebView2-LICENSE.txt, for the window on WebView2
;   /DZORVEX_SIGN=...              optional: packaging/windows/sign.sh, which signs the
;                                  uninstaller before it is packed and the finished setup program
;                                  when the publisher's certificate is given (and does nothing
;                                  otherwise)
;
;
; It also makes .zorvex files (an organiser's join file) open with the program, for this user.
;
; Command line of the setup program, besides NSIS's own /S and /D=FOLDER (last, unquoted):
;   /LOGON     start Zorvex Client at logon (the "start at logon" component)
;   /NOLOGON   don't; without either, an upgrade keeps what the installed copy had (off at first)
;
; A run that gives up because a copy of the program still runs says where that copy runs from,
; and writes it to zorvex-client-setup.log in the install folder too, where an administrator
; finds why a silent run ended with status 2.

; A 64-bit setup for a 64-bit program: it runs wherever the program does, and Wine needs no
; 32-bit half to test it.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; No file times inside: the same programs make the same setup program, whenever they were built.
SetDateSave off

!macro ZORVEX_REQUIRE name
  !ifndef ${name}
    !error "makensis needs /D${name}=... (see the top of installer.nsi)"
  !endif
!macroend
!insertmacro ZORVEX_REQUIRE ZORVEX_VERSION
!insertmacro ZORVEX_REQUIRE ZORVEX_EXE
!insertmacro ZORVEX_REQUIRE ZORVEX_CONSOLE_EXE
!insertmacro ZORVEX_REQUIRE ZORVEX_SOURCE_DIR
!insertmacro ZORVEX_REQUIRE ZORVEX_OUTFILE

!ifdef ZORVEX_SIGN
  !uninstfinalize '"${ZORVEX_SIGN}" "%1"' = 0
  !finalize '"${ZORVEX_SIGN}" "%1"' = 0
!endif

!define PRODUCT "Zorvex Client"
!define PUBLISHER "Zorvex"
!define EXE "zorvex-client.exe"
!define CONSOLE_EXE "zorvex-client.com"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZorvexClient"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "${PRODUCT}"
; The desktop program's hidden top-level window; WM_CLOSE to it makes the program quit cleanly.
!define TRAY_WINDOW_CLASS "ZorvexClientTray"
; How long a running copy gets to quit, in steps of 250 ms.
!define END_WAIT_STEPS 20
; Why the last run gave up, for administrators; a run that goes through removes it.
!define REFUSAL_LOG "zorvex-client-setup.log"
; Started at logon: the tray only, the window hidden (the same as zorvex-client --autostart on).
!define RUN_COMMAND '"$INSTDIR\${EXE}" --hidden'
; An organiser's join file opens with the program, for this user: the settings form shows what it
; sets and asks before saving.
!define JOIN_EXT ".zorvex"
!define JOIN_PROGID "ZorvexClient.JoinFile"
!define CLASSES "Software\Classes"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include WinMessages.nsh

Name "${PRODUCT} ${ZORVEX_VERSION}"
OutFile "${ZORVEX_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the installed copy is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${ZORVEX_VERSION}"

VIProductVersion "${ZORVEX_VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${ZORVEX_VERSION} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${ZORVEX_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${ZORVEX_VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ZORVEX_SOURCE_DIR}/icons/icon.ico"
!define MUI_UNICON "${ZORVEX_SOURCE_DIR}/icons/icon.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The program speaks French; English for everyone whose Windows is in another language.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"

LangString SectionProgram ${LANG_ENGLISH} "${PRODUCT}"
LangString SectionProgram ${LANG_FRENCH} "${PRODUCT}"
LangString SectionLogon ${LANG_ENGLISH} "Start at logon"
LangString SectionLogon ${LANG_FRENCH} "Démarrer à l’ouverture de session"
LangString StillRunning ${LANG_ENGLISH} "${PRODUCT} is still running from $RunningFrom. Quit it from its tray icon; a copy in a console (zorvex-client --headless) stops with Ctrl-C or by closing its window, one started by Task Scheduler by ending its task. Then choose Retry."
LangString StillRunning ${LANG_FRENCH} "${PRODUCT} est toujours en cours d’exécution depuis $RunningFrom. Quittez-le depuis son icône de notification ; une copie dans une console (zorvex-client --headless) s’arrête avec Ctrl-C ou en fermant sa fenêtre, une copie lancée par le Planificateur de tâches en terminant sa tâche. Puis choisissez Réessayer."

; Where the copy that holds things up runs from: its program's full path, else the install folder.
Var RunningFrom

; Ends every running copy with a tray the way its tray does, and waits until both program files
; are free: overwriting or deleting a running program fails on Windows, and a copy left running
; would go on with the old program beside the new one. A copy without a tray window cannot be
; asked to quit from here; it is waited for like the others. Gives up after a few seconds and
; asks; a silent run aborts then (status 2) before anything is changed.
!macro END_RUNNING_COPY_FUNCTION un
; 1 when the program file on the stack is missing or can be opened for writing, so that no
; process runs it; 0 while one does.
Function ${un}ProgramFileIsFree
  Exch $0
  Push $1
  ${If} ${FileExists} "$0"
    ClearErrors
    FileOpen $1 "$0" a
    ${If} ${Errors}
      StrCpy $0 0
    ${Else}
      FileClose $1
      StrCpy $0 1
    ${EndIf}
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; The full path of a running zorvex-client.exe or zorvex-client.com, whichever folder it runs
; from (a copy unpacked from the zip, an older install elsewhere), or "" when none is seen.
Function ${un}FindRunningCopy
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $RunningFrom ""
  ; Room for 4096 process ids.
  System::Alloc 16384
  Pop $0
  System::Call "kernel32::K32EnumProcesses(p r0, i 16384, *i .r1) i .r2"
  ${If} $2 != 0
    IntOp $1 $1 / 4
    StrCpy $2 0
    ${DoWhile} $2 < $1
      IntOp $3 $2 * 4
      IntPtrOp $3 $0 + $3
      System::Call "*$3(i .r4)"
      ; PROCESS_QUERY_LIMITED_INFORMATION: enough for the image name, granted for the user's own.
      System::Call "kernel32::OpenProcess(i 0x1000, i 0, i r4) p .r5"
      ${If} $5 != 0
        System::Call "kernel32::QueryFullProcessImageNameW(p r5, i 0, w .r6, *i ${NSIS_MAX_STRLEN}) i .r4"
        System::Call "kernel32::CloseHandle(p r5)"
        ${If} $4 != 0
          ${GetFileName} "$6" $4
          ${If} $4 == "${EXE}"
          ${OrIf} $4 == "${CONSOLE_EXE}"
            StrCpy $RunningFrom $6
            ${Break}
          ${EndIf}
        ${EndIf}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  System::Free $0
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Appends the reason on the stack, with the time in UTC, to the refusal log in the install folder.
Function ${un}LogRefusal
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  CreateDirectory "$INSTDIR"
  ClearErrors
  FileOpen $1 "$INSTDIR\${REFUSAL_LOG}" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END
    ${GetTime} "" "LS" $2 $3 $4 $5 $6 $7 $8
    FileWriteUTF16LE /BOM $1 "$4-$3-$2T$6:$7:$8Z ${PRODUCT} ${ZORVEX_VERSION}: $0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function ${un}EndRunningCopy
  Push $0
  Push $1
  Push $2
  StrCpy $1 0 ; steps waited
  StrCpy $2 0 ; the window last sent WM_CLOSE, so a slow copy gets it only once
  ${Do}
    FindWindow $0 "${TRAY_WINDOW_CLASS}"
    ${If} $0 == 0
      ; The window goes first; the process may still be ending and holding its file. A copy
      ; without a window (--headless in a console, a scheduled task) holds its program file
      ; too, the .com or the .exe: both must be free, or it would go on with the old program.
      Push "$INSTDIR\${EXE}"
      Call ${un}ProgramFileIsFree
      Pop $0
      ${If} $0 == 1
        Push "$INSTDIR\${CONSOLE_EXE}"
        Call ${un}ProgramFileIsFree
        Pop $0
        ${If} $0 == 1
          ; The copy that watches for this user holds its lock file without sharing, wherever
          ; it runs from, until it ends.
          ${If} ${FileExists} "$APPDATA\zorvex-client\watcher.lock"
            ClearErrors
            FileOpen $0 "$APPDATA\zorvex-client\watcher.lock" r
            ${IfNot} ${Errors}
              FileClose $0
              ${Break}
            ${EndIf}
          ${Else}
            ${Break}
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${ElseIf} $0 != $2
      System::Call "user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0)"
      StrCpy $2 $0
    ${EndIf}
    ${If} $1 >= ${END_WAIT_STEPS}
      ; The tray window's process first: that is the copy asked to quit.
      StrCpy $RunningFrom ""
      FindWindow $0 "${TRAY_WINDOW_CLASS}"
      ${If} $0 != 0
        System::Call "user32::GetWindowThreadProcessId(p r0, *i .r0)"
        System::Call "kernel32::OpenProcess(i 0x1000, i 0, i r0) p .r0"
        ${If} $0 != 0
          System::Call "kernel32::QueryFullProcessImageNameW(p r0, i 0, w .s, *i ${NSIS_MAX_STRLEN}) i .r2"
          System::Call "kernel32::CloseHandle(p r0)"
          Pop $0
          ${If} $2 != 0
            StrCpy $RunningFrom $0
          ${EndIf}
        ${EndIf}
      ${EndIf}
      ${If} $RunningFrom == ""
        Call ${un}FindRunningCopy
      ${EndIf}
      ${If} $RunningFrom == ""
        StrCpy $RunningFrom $INSTDIR
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDRETRY +4
      Push "gave up: ${PRODUCT} is still running from $RunningFrom; nothing was changed"
      Call ${un}LogRefusal
      Abort
      StrCpy $1 0
      StrCpy $2 0
    ${EndIf}
    Sleep 250
    IntOp $1 $1 + 1
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro END_RUNNING_COPY_FUNCTION ""
!insertmacro END_RUNNING_COPY_FUNCTION "un."

Section "$(SectionProgram)" SecProgram
  SectionIn RO
  Call EndRunningCopy
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${ZORVEX_EXE}"
  File "${ZORVEX_CONSOLE_EXE}"
  File "${ZORVEX_SOURCE_DIR}/packaging/watcher.config.example.json"
  File "/oname=README.txt" "${ZORVEX_SOURCE_DIR}/packaging/windows/README-windows.txt"
  File "${ZORVEX_SOURCE_DIR}/icons/icon.ico"
  File "${ZORVEX_SOURCE_DIR}/icons/32x32.png"
  File "${ZORVEX_SOURCE_DIR}/icons/128x128.png"
  File "${ZORVEX_SOURCE_DIR}/icons/128x128@2x.png"
  !ifdef ZORVEX_WEBVIEW2_DIR
    File "${ZORVEX_WEBVIEW2_DIR}/WebView2Loader.dll"
    File "${ZORVEX_WEBVIEW2_DIR}/WebView2-LICENSE.txt"
  !endif
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  Delete "$INSTDIR\${REFUSAL_LOG}"

  ; The program has no icon of its own inside; the shortcut takes the installed one.
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\icon.ico" 0

  ; The join file's type, per user; a type another program owns keeps its default and lists us
  ; under "Open with".
  WriteRegStr HKCU "${CLASSES}\${JOIN_PROGID}" "" "Zorvex tournament join file"
  WriteRegStr HKCU "${CLASSES}\${JOIN_PROGID}\DefaultIcon" "" "$INSTDIR\icon.ico,0"
  WriteRegStr HKCU "${CLASSES}\${JOIN_PROGID}\shell\open\command" "" '"$INSTDIR\${EXE}" --join "%1"'
  WriteRegStr HKCU "${CLASSES}\${JOIN_EXT}\OpenWithProgids" "${JOIN_PROGID}" ""
  ClearErrors
  ReadRegStr $0 HKCU "${CLASSES}\${JOIN_EXT}" ""
  ${If} ${Errors}
  ${OrIf} $0 == ""
    WriteRegStr HKCU "${CLASSES}\${JOIN_EXT}" "" "${JOIN_PROGID}"
  ${EndIf}
  ; SHCNE_ASSOCCHANGED: Explorer learns of it without a restart.
  System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

  ; Unticking the logon component on an upgrade takes the start at logon away.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${ZORVEX_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icon.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "$(SectionLogon)" SecLogon
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '${RUN_COMMAND}'
SectionEnd

Function .onInit
  ; An upgrade keeps the installed copy's choice unless the command line says otherwise.
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecLogon}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LOGON" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecLogon}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/NOLOGON" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecLogon}
  ${EndIf}
FunctionEnd

; Removes what the installer wrote and nothing else: the settings in %APPDATA%\zorvex-client
; stay, and so does the folder when something the user put there is left in it.
Section "Uninstall"
  Call un.EndRunningCopy
  SetShellVarContext current
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${CONSOLE_EXE}"
  Delete "$INSTDIR\watcher.config.example.json"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\icon.ico"
  Delete "$INSTDIR\32x32.png"
  Delete "$INSTDIR\128x128.png"
  Delete "$INSTDIR\128x128@2x.png"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2-LICENSE.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$INSTDIR\${REFUSAL_LOG}"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The join file's type: ours goes; the extension's default only while it is still ours.
  DeleteRegKey HKCU "${CLASSES}\${JOIN_PROGID}"
  DeleteRegValue HKCU "${CLASSES}\${JOIN_EXT}\OpenWithProgids" "${JOIN_PROGID}"
  DeleteRegKey /ifempty HKCU "${CLASSES}\${JOIN_EXT}\OpenWithProgids"
  ReadRegStr $0 HKCU "${CLASSES}\${JOIN_EXT}" ""
  ${If} $0 == "${JOIN_PROGID}"
    DeleteRegValue HKCU "${CLASSES}\${JOIN_EXT}" ""
  ${EndIf}
  DeleteRegKey /ifempty HKCU "${CLASSES}\${JOIN_EXT}"
  System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"
SectionEnd
