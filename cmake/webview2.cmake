# The WebView2 SDK for the Windows edition's window "main": the restored NuGet package folder
# (tools/build-windows.sh restores it into build-windows/webview2-sdk/ and passes it here). Its
# headers are used as they ship; WebView2Loader.dll (x64) goes beside the program, in the build
# folder for the tests and in the zip and the installer with the SDK's licence text. The program
# loads it at run time from its own folder, so the executable imports system libraries only.
# Without the SDK the edition is built without the window: the page always opens in the browser.
set(ZORVEX_WEBVIEW2_SDK "" CACHE PATH "Folder of the restored Microsoft.Web.WebView2 package")
set(ZORVEX_HAS_WEBVIEW2 OFF CACHE INTERNAL "The Windows edition carries the WebView2 window")
if(ZORVEX_WEBVIEW2_SDK)
    set(ZORVEX_WEBVIEW2_INCLUDE ${ZORVEX_WEBVIEW2_SDK}/build/native/include)
    set(ZORVEX_WEBVIEW2_LOADER ${ZORVEX_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll
        CACHE INTERNAL "The x64 WebView2Loader.dll shipped beside the program")
    set(ZORVEX_WEBVIEW2_LICENSE ${ZORVEX_WEBVIEW2_SDK}/LICENSE.txt
        CACHE INTERNAL "The WebView2 SDK's licence, shipped with its loader")
    foreach(needed ${ZORVEX_WEBVIEW2_INCLUDE}/WebView2.h ${ZORVEX_WEBVIEW2_LOADER}
            ${ZORVEX_WEBVIEW2_LICENSE})
        if(NOT EXISTS ${needed})
            message(FATAL_ERROR "ZORVEX_WEBVIEW2_SDK: ${needed} is missing")
        endif()
    endforeach()
    set(ZORVEX_HAS_WEBVIEW2 ON CACHE INTERNAL "The Windows edition carries the WebView2 window")
    # WebView2.h asks for "EventToken.h"; mingw-w64 spells it eventtoken.h.
    set(compat ${PROJECT_BINARY_DIR}/webview2-compat)
    file(WRITE ${compat}/EventToken.h "#include <eventtoken.h>\n")
    add_library(zorvex_webview2_sdk INTERFACE)
    target_include_directories(zorvex_webview2_sdk SYSTEM INTERFACE ${ZORVEX_WEBVIEW2_INCLUDE}
        ${compat})
    configure_file(${ZORVEX_WEBVIEW2_LOADER} ${PROJECT_BINARY_DIR}/WebView2Loader.dll COPYONLY)
    message(STATUS "WebView2 SDK: ${ZORVEX_WEBVIEW2_SDK}")
else()
    message(STATUS "No WebView2 SDK: the Windows edition is built without its window")
endif()
