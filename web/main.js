// Watcher panel: shows the watcher's status, starts and stops it, lists the
// back end's progress lines and the number of races sent.
//
// The shell injects `window.zorvex` before this module runs:
//   invoke(command) -> Promise of the command's JSON result; rejects with the
//                      failure (a plain string, or an Error for a refused call)
//   listen(name, handler) -> Promise of an unlisten function; handler gets
//                      { event, payload } with the payload a string

import { setUpOfflineNotice } from './offline.js';
import { setUpUploads } from './uploads.js';

const MAX_EVENTS = 30;
const POLL_INTERVAL_MS = 10000;
const NO_BRIDGE = 'pont de commandes indisponible';

const el = (id) => document.getElementById(id);

const panel = el('watcherPanel');
const statusText = el('watcherStatus');
const statusBadge = el('statusBadge');
const eventLog = el('eventLog');
const sentCount = el('sentCount');

let sentCounter = 0;
// Count reads may overlap (poll, refresh button); only the newest may land.
let countRequest = 0;

// Never throws: a missing or broken bridge becomes a rejected call.
function invoke(command, args) {
  try {
    const bridge = window.zorvex;
    if (!bridge || typeof bridge.invoke !== 'function') {
      return Promise.reject(NO_BRIDGE);
    }
    return Promise.resolve(args === undefined ? bridge.invoke(command) : bridge.invoke(command, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

function listen(name, handler) {
  try {
    const bridge = window.zorvex;
    if (!bridge || typeof bridge.listen !== 'function') return;
    Promise.resolve(bridge.listen(name, handler)).catch(() => {});
  } catch {
    // Without a subscription the page still works through its own calls.
  }
}

// A refused call rejects with an Error; the watcher commands with a string.
function messageOf(reason) {
  if (reason && typeof reason.message === 'string' && reason.message !== '') {
    return reason.message;
  }
  return String(reason);
}

function payloadOf(event) {
  const payload = event ? event.payload : undefined;
  return payload === undefined || payload === null ? '' : String(payload);
}

function setStatus(text, state) {
  statusText.textContent = text;
  statusText.className = `status-value status-${state}`;
  statusBadge.className = `toggle-badge badge-${state}`;
}

// Written by hand rather than through the locale so that every engine gives
// the same 24-hour "09:05:07".
function frenchTime(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

// Lines carry file names, log values and server replies: always plain text.
function addEvent(text) {
  const item = document.createElement('div');
  item.className = 'event-item';
  const time = document.createElement('span');
  time.className = 'event-time';
  time.textContent = frenchTime(new Date());
  item.append(time, document.createTextNode(' ' + text));
  eventLog.prepend(item);
  while (eventLog.childElementCount > MAX_EVENTS) {
    eventLog.lastElementChild.remove();
  }
}

function showSentCount(value) {
  sentCounter = value;
  sentCount.textContent = String(sentCounter);
}

// The back end's counter is the truth; it survives a reload of the page.
async function refreshSentCount() {
  const request = ++countRequest;
  try {
    const value = await invoke('get_sent_count');
    if (request === countRequest && Number.isInteger(value) && value >= 0) {
      showSentCount(value);
    }
  } catch {
    // Keep the last known count; the next refresh tries again.
  }
}

async function refreshStatus() {
  refreshSentCount();
  let answer;
  try {
    answer = await invoke('watcher_status');
  } catch {
    setStatus('Non connecté', 'idle');
    return;
  }
  if (answer === 'running') {
    setStatus('Actif ✅', 'running');
  } else {
    setStatus('Arrêté', 'stopped');
  }
}

async function autoStart() {
  await refreshStatus();
  try {
    await invoke('start_watcher');
    setStatus('Actif ✅', 'running');
    addEvent('🟢 Watcher auto-démarré');
    uploads.refresh();
  } catch (err) {
    addEvent(`⚡ Watcher: ${messageOf(err)}`);
  }
}

async function startFromPanel() {
  try {
    await invoke('start_watcher');
    setStatus('En cours...', 'running');
    addEvent('🟢 Watcher démarré');
    uploads.refresh();
  } catch (err) {
    const message = messageOf(err);
    setStatus(`Erreur: ${message}`, 'error');
    addEvent(`🔴 Erreur démarrage: ${message}`);
  }
}

async function stopFromPanel() {
  try {
    await invoke('stop_watcher');
    setStatus('Arrêté', 'stopped');
    addEvent('🔴 Watcher arrêté');
  } catch (err) {
    setStatus(`Erreur: ${messageOf(err)}`, 'error');
  }
}

async function startFromTray() {
  try {
    await invoke('start_watcher');
    setStatus('Actif ✅', 'running');
    addEvent('🟢 Watcher démarré (via tray)');
    uploads.refresh();
  } catch (err) {
    addEvent(`🔴 Erreur: ${messageOf(err)}`);
  }
}

async function stopFromTray() {
  try {
    await invoke('stop_watcher');
    setStatus('Arrêté', 'stopped');
    addEvent('🔴 Watcher arrêté (via tray)');
  } catch (err) {
    addEvent(`🔴 Erreur: ${messageOf(err)}`);
  }
}

function onWatcherEvent(event) {
  const text = payloadOf(event);
  if (text === 'app-ready') {
    addEvent('🚀 Application prête');
    return;
  }
  addEvent(text);
}

// ---- The settings form -------------------------------------------------
//
// The back end never sends the API key: the form learns only whether one is
// set. A key field left empty keeps the key in use.

const FIELDS = ['player_name', 'ryujinx_log_dir', 'appwrite_endpoint', 'appwrite_project',
  'appwrite_api_key', 'db_id', 'collection_id', 'tournament_id', 'season_id'];
const KEY_FIELD = 'appwrite_api_key';
// What the organiser's join file may set, in the order shown.
const JOIN_FIELDS = [['appwrite_endpoint', 'Serveur'], ['appwrite_project', 'Projet'],
  ['db_id', 'Base de données'], ['collection_id', 'Collection'], ['tournament_id', 'Tournoi'],
  ['season_id', 'Saison']];
// A join file is a few short settings; anything larger is not one.
const MAX_JOIN_BYTES = 64 * 1024;

const form = el('settingsForm');
const fields = el('settingsFields');
let joinPending = false;
let formBusy = false;

const input = (name) => fields.elements.namedItem(name);

function showForm() {
  form.hidden = false;
}

function hideForm() {
  form.hidden = true;
}

function setText(id, text) {
  const node = el(id);
  node.textContent = text;
  node.hidden = text === '';
}

function clearErrors() {
  for (const node of fields.querySelectorAll('.field-error')) node.textContent = '';
  for (const node of fields.querySelectorAll('.field.invalid')) node.classList.remove('invalid');
  setText('formError', '');
}

// Per-field errors go under their field; one that names no field, or a
// field the form does not show, goes above the buttons.
function showErrors(errors) {
  clearErrors();
  const general = [];
  for (const error of Array.isArray(errors) ? errors : []) {
    const message = String(error?.message ?? '');
    const field = fields.querySelector(`.field[data-field="${CSS.escape(String(error?.field ?? ''))}"]`);
    if (field && error.field) {
      field.classList.add('invalid');
      const slot = field.querySelector('.field-error');
      slot.textContent = slot.textContent ? `${slot.textContent} ${message}` : message;
    } else {
      general.push(message);
    }
  }
  setText('formError', general.join(' '));
}

function listItem(className, text) {
  const item = document.createElement('li');
  item.className = className;
  item.textContent = text;
  return item;
}

function showCheckLines(lines) {
  const list = el('checkLines');
  list.replaceChildren();
  for (const line of Array.isArray(lines) ? lines : []) {
    // A warning passes the check but tells of something that may keep races from being read.
    const kind = line?.warning ? 'warning' : line?.passed ? 'pass' : 'fail';
    const mark = { warning: '⚠', pass: '✅', fail: '❌' }[kind];
    const item = listItem(`check-${kind}`, `${mark} ${String(line?.text ?? '')}`);
    if (line?.hint) {
      const hint = document.createElement('small');
      hint.textContent = String(line.hint);
      item.append(hint);
    }
    list.append(item);
  }
}

function showSource(answer) {
  const source = answer?.source;
  if (!source || typeof source.path !== 'string') {
    setText('settingsSource', 'Aucun réglage trouvé : remplissez ce formulaire, il sera enregistré pour vous.');
  } else if (source.per_user === false) {
    setText('settingsSource', `Réglages lus depuis ${source.path}. ` +
      'Enregistrer crée votre copie personnelle, qui passera avant ce fichier.');
  } else {
    setText('settingsSource', `Réglages lus depuis ${source.path}`);
  }
  const warnings = el('settingsWarnings');
  warnings.replaceChildren(...(Array.isArray(answer?.warnings) ? answer.warnings : [])
    .map((text) => listItem('warning', `⚠️ ${String(text)}`)));
}

function folderLabel(folder) {
  const counts = folder.exists
    ? `${folder.logs} log${folder.logs === 1 ? '' : 's'}, ${folder.races} course${folder.races === 1 ? '' : 's'}`
    : 'absent';
  return `${folder.path} (${folder.origin} — ${counts})`;
}

function showFolders(folders) {
  const list = el('logFolders');
  list.replaceChildren();
  for (const folder of Array.isArray(folders) ? folders : []) {
    if (!folder || typeof folder.path !== 'string') continue;
    const item = document.createElement('li');
    const use = document.createElement('button');
    use.type = 'button';
    use.className = 'folder-choice';
    use.textContent = folderLabel(folder);
    use.disabled = !folder.exists;
    use.addEventListener('click', () => { input('ryujinx_log_dir').value = folder.path; });
    item.append(use);
    list.append(item);
  }
}

function showKeyState(keySet, moveToStore = false) {
  const key = input(KEY_FIELD);
  key.value = '';
  key.placeholder = keySet ? '•••••••• (enregistrée)' : '';
  let text = keySet ? 'Une clé est enregistrée ; laissez vide pour la garder.' : 'Aucune clé enregistrée.';
  // A key still written in the settings file moves to the system's credential store at the
  // next save, where one answers.
  if (keySet && moveToStore) text += ' Elle est écrite en clair dans le fichier : Enregistrer la range dans le coffre du système.';
  el('keyState').textContent = text;
}

function showJoin(join, error) {
  joinPending = !!join;
  el('joinPreview').hidden = !join;
  setText('joinError', error ? `Fichier d’inscription refusé : ${error}` : '');
  if (!join) return;
  const name = join.tournament_name ? `« ${join.tournament_name} »` : 'un tournoi';
  el('joinSummary').textContent = `Ce fichier vous inscrit à ${name}, organisé par ${join.host}.`;
  const values = el('joinValues');
  values.replaceChildren();
  for (const [field, label] of JOIN_FIELDS) {
    const value = join.values?.[field];
    if (typeof value !== 'string' || value === '') continue;
    input(field).value = value;
    const term = document.createElement('dt');
    term.textContent = label;
    const detail = document.createElement('dd');
    detail.textContent = value;
    values.append(term, detail);
  }
  if (join.key_given) {
    const term = document.createElement('dt');
    term.textContent = 'Clé d’API';
    const detail = document.createElement('dd');
    detail.textContent = 'fournie (elle sera enregistrée sans être affichée)';
    values.append(term, detail);
  }
}

// Fills the form from the back end's answer; what the player typed in a
// field the answer leaves empty stays.
function fillForm(answer) {
  const values = answer?.values ?? {};
  for (const name of FIELDS) {
    if (name === KEY_FIELD) continue;
    const value = values[name];
    if (typeof value === 'string') input(name).value = value;
  }
  showKeyState(!!answer?.key_set, answer?.key_in_file === true && answer?.store === true);
  showSource(answer);
  showFolders(answer?.folders);
  showJoin(answer?.join ?? null, answer?.join_error ?? '');
}

async function loadForm() {
  const answer = await invoke('settings_form');
  fillForm(answer);
  return answer;
}

function readDraft() {
  const draft = {};
  for (const name of FIELDS) {
    const value = input(name).value;
    // An empty key field keeps the key in use: it is not sent.
    if (name === KEY_FIELD && value === '') continue;
    draft[name] = value;
  }
  return draft;
}

async function busy(task) {
  if (formBusy) return;
  formBusy = true;
  for (const id of ['checkSettings', 'saveSettings']) el(id).disabled = true;
  try {
    await task();
  } finally {
    formBusy = false;
    for (const id of ['checkSettings', 'saveSettings']) el(id).disabled = false;
  }
}

function checkForm() {
  return busy(async () => {
    clearErrors();
    showCheckLines([]);
    try {
      const answer = await invoke('check_settings', { draft: readDraft(), join: joinPending });
      if (answer?.errors) {
        showErrors(answer.errors);
        return;
      }
      showCheckLines(answer?.lines);
      // A failed check that names its field is shown there too, with its hint.
      showErrors((Array.isArray(answer?.lines) ? answer.lines : [])
        .filter((line) => line && !line.passed && line.field)
        .map((line) => ({ field: line.field, message: [line.text, line.hint].filter(Boolean).join(' — ') })));
    } catch (err) {
      showErrors([{ field: '', message: messageOf(err) }]);
    }
  });
}

function saveForm(event) {
  event?.preventDefault();
  return busy(async () => {
    clearErrors();
    let answer;
    try {
      answer = await invoke('save_settings', { draft: readDraft(), join: joinPending });
    } catch (err) {
      showErrors([{ field: '', message: messageOf(err) }]);
      return;
    }
    if (!answer?.saved) {
      showErrors(answer?.errors ?? [{ field: '', message: 'Réglages non enregistrés.' }]);
      return;
    }
    addEvent('💾 Réglages enregistrés');
    showJoin(null, '');
    if (typeof answer.key_set === 'boolean') showKeyState(answer.key_set);
    hideForm();
    if (answer.started) {
      setStatus('Actif ✅', 'running');
      addEvent('🟢 Watcher démarré');
    } else {
      const message = String(answer.start_error ?? '');
      setStatus(`Erreur: ${message}`, 'error');
      addEvent(`🔴 Erreur démarrage: ${message}`);
    }
  });
}

async function pickFolder() {
  const field = input('ryujinx_log_dir');
  try {
    const chosen = await invoke('pick_folder', { start: field.value });
    if (typeof chosen === 'string' && chosen !== '') field.value = chosen;
  } catch {
    // No picker here (the browser panel): the path is typed in the field.
    field.focus();
  }
}

// A join file arrived (command line, a second start, "Open with"): the
// form shows what it sets and asks before saving.
async function onJoinFile() {
  try {
    await loadForm();
  } catch {
    return;
  }
  showForm();
}

async function dropJoinFile(file) {
  if (!file) return;
  showForm();
  if (file.size > MAX_JOIN_BYTES) {
    showJoin(null, 'fichier trop grand pour un fichier d’inscription');
    return;
  }
  try {
    const join = await invoke('open_join_file', { text: await file.text() });
    showJoin(join, '');
  } catch (err) {
    showJoin(null, messageOf(err));
  }
}

async function discardJoin() {
  showJoin(null, '');
  try {
    await invoke('discard_join_file');
  } catch {
    // The back end forgets it at the next join file anyway.
  }
}

// With no settings anywhere, or a join file waiting, the form opens by itself.
async function openFormIfNeeded() {
  let answer;
  try {
    answer = await loadForm();
  } catch {
    return;
  }
  if (!answer?.source || answer?.join || answer?.join_error) showForm();
}

function onTrayAction(event) {
  const action = payloadOf(event);
  if (action === 'start_watcher') startFromTray();
  else if (action === 'stop_watcher') stopFromTray();
}

el('panelToggle').addEventListener('click', () => panel.classList.toggle('collapsed'));
el('minimizePanel').addEventListener('click', () => panel.classList.add('collapsed'));
el('startWatcherBtn').addEventListener('click', startFromPanel);
el('stopWatcherBtn').addEventListener('click', stopFromPanel);
el('refreshBtn').addEventListener('click', refreshStatus);
el('settingsBtn').addEventListener('click', () => {
  loadForm().catch((err) => showErrors([{ field: '', message: messageOf(err) }]));
  showForm();
});
el('closeSettings').addEventListener('click', hideForm);
el('checkSettings').addEventListener('click', checkForm);
fields.addEventListener('submit', saveForm);
el('pickFolder').addEventListener('click', pickFolder);
el('joinDiscard').addEventListener('click', discardJoin);
// A file dropped anywhere on the page (the frame aside) is read as a join file.
document.addEventListener('dragover', (event) => {
  if (event.dataTransfer?.types?.includes('Files')) event.preventDefault();
});
document.addEventListener('drop', (event) => {
  const file = event.dataTransfer?.files?.[0];
  if (!file) return;
  event.preventDefault();
  dropJoinFile(file);
});

// Each race's fate comes as a typed status: it moves the counter and the uploads view. The count
// is the back end's own, sent with each status.
const uploads = setUpUploads({ invoke, listen, onSent: showSentCount });
setUpOfflineNotice({ frame: el('webFrame') });
listen('watcher-event', onWatcherEvent);
setStatus('Initialisation...', 'idle');
addEvent('🚀 Zorvex Client démarré');
autoStart();
setInterval(refreshStatus, POLL_INTERVAL_MS);
listen('tray-action', onTrayAction);
listen('join-file', onJoinFile);
openFormIfNeeded();
