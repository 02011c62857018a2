// Watcher panel: shows the watcher's status, starts and stops it, lists the
// back end's progress lines and the number of races sent.
//
// The shell injects `window.zorvex` before this module runs:
//   invoke(command) -> Promise of the command's JSON result; rejects with the
//                      failure (a plain string, or an Error for a refused call)
//   listen(name, handler) -> Promise of an unlisten function; handler gets
//                      { event, payload } with the payload a string

const MAX_EVENTS = 30;
const POLL_INTERVAL_MS = 10000;
const SENT_PREFIX = '✅ sent ';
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
function invoke(command) {
  try {
    const bridge = window.zorvex;
    if (!bridge || typeof bridge.invoke !== 'function') {
      return Promise.reject(NO_BRIDGE);
    }
    return Promise.resolve(bridge.invoke(command));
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
  } catch (err) {
    addEvent(`⚡ Watcher: ${messageOf(err)}`);
  }
}

async function startFromPanel() {
  try {
    await invoke('start_watcher');
    setStatus('En cours...', 'running');
    addEvent('🟢 Watcher démarré');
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
  // The upload was counted before it was announced; the next refresh
  // replaces this running total with the back end's own.
  if (text.startsWith(SENT_PREFIX)) showSentCount(sentCounter + 1);
  addEvent(text);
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

listen('watcher-event', onWatcherEvent);
setStatus('Initialisation...', 'idle');
addEvent('🚀 Zorvex Client démarré');
autoStart();
setInterval(refreshStatus, POLL_INTERVAL_MS);
listen('tray-action', onTrayAction);
