// The uploads view: what became of the last races, waiting and refused ones on top, then the
// others newest first; a header while races wait; "Réessayer" to offer them again at once.
//
// It reads two things only: the `race_history` command (the races of earlier runs too) and the
// "race-status" event, a JSON object per change of one race. Every value shown is plain text.

const KEPT = 500;
const STATE_LABELS = {
  sent: 'envoyée',
  already_stored: 'déjà enregistrée',
  waiting: 'en attente',
  refused: 'refusée',
};

const isText = (v) => typeof v === 'string';
const isCount = (v) => Number.isInteger(v) && v >= 0;

// A race's fate as the back end gives it, or null for anything else.
function readFate(value) {
  if (!value || typeof value !== 'object') return null;
  if (!isText(value.key) || value.key === '' || value.key.length > 512) return null;
  if (!Object.hasOwn(STATE_LABELS, value.state)) return null;
  return {
    key: value.key,
    state: value.state,
    reason: isText(value.reason) ? value.reason.slice(0, 600) : '',
    hint: isText(value.hint) ? value.hint.slice(0, 600) : '',
    nextTry: Number.isInteger(value.next_try) ? value.next_try : 0,
    time: Number.isInteger(value.time) ? value.time : 0,
    course: isText(value.course) ? value.course.slice(0, 256) : '',
    rank: isCount(value.rank) ? value.rank : 0,
  };
}

function clock(seconds) {
  const date = new Date(seconds * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getDate())}/${two(date.getMonth() + 1)} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

const pending = (fate) => fate.state === 'waiting' || fate.state === 'refused';

// `invoke(command)` and `listen(name, handler)` are the page's bridge wrappers; `onSent(count)`
// is told the races sent since the program started, with each status.
export function setUpUploads({ invoke, listen, onSent }) {
  const header = document.getElementById('uploadsHeader');
  const list = document.getElementById('uploadsList');
  const retry = document.getElementById('retryNowBtn');
  const fates = new Map();
  let waiting = 0;
  let refused = 0;

  function nextTry() {
    let soonest = 0;
    for (const fate of fates.values()) {
      if (fate.state === 'waiting' && fate.nextTry > 0 && (soonest === 0 || fate.nextTry < soonest)) {
        soonest = fate.nextTry;
      }
    }
    return soonest;
  }

  function showHeader() {
    const parts = [];
    if (waiting > 0) {
      const at = nextTry();
      const wait = at > 0 ? Math.max(0, Math.ceil(at - Date.now() / 1000)) : null;
      parts.push(`hors ligne — ${waiting} en attente` + (wait === null ? '' : ` (nouvel essai dans ${wait} s)`));
    }
    if (refused > 0) parts.push(`${refused} refusée${refused > 1 ? 's' : ''}`);
    header.textContent = parts.length === 0 ? (fates.size === 0 ? 'Aucune course' : 'Tout est envoyé') : parts.join(' · ');
    header.className = `uploads-header ${parts.length === 0 ? 'uploads-ok' : 'uploads-pending'}`;
    retry.hidden = waiting === 0 && refused === 0;
  }

  function render() {
    const sorted = [...fates.values()].sort((a, b) => {
      if (pending(a) !== pending(b)) return pending(a) ? -1 : 1;
      return b.time - a.time;
    });
    const items = sorted.map((fate) => {
      const item = document.createElement('div');
      item.className = `upload-item upload-${fate.state}`;
      const top = document.createElement('div');
      top.className = 'upload-top';
      const what = document.createElement('span');
      what.className = 'upload-course';
      what.textContent = fate.course === '' ? fate.key : `${fate.course}${fate.rank > 0 ? ` — ${fate.rank}e` : ''}`;
      const state = document.createElement('span');
      state.className = 'upload-state';
      state.textContent = STATE_LABELS[fate.state];
      const when = document.createElement('span');
      when.className = 'upload-time';
      when.textContent = fate.time > 0 ? clock(fate.time) : '';
      top.append(what, state, when);
      item.append(top);
      item.title = fate.key;
      if (fate.reason !== '' && pending(fate)) {
        const reason = document.createElement('div');
        reason.className = 'upload-reason';
        reason.textContent = fate.reason;
        item.append(reason);
      }
      if (fate.hint !== '' && fate.state === 'refused') {
        const hint = document.createElement('div');
        hint.className = 'upload-hint';
        hint.textContent = `→ ${fate.hint}`;
        item.append(hint);
      }
      return item;
    });
    list.replaceChildren(...items);
    showHeader();
  }

  function keep(fate) {
    fates.delete(fate.key);
    fates.set(fate.key, fate);
    while (fates.size > KEPT) fates.delete(fates.keys().next().value);
  }

  function recount() {
    waiting = 0;
    refused = 0;
    for (const fate of fates.values()) {
      if (fate.state === 'waiting') waiting += 1;
      else if (fate.state === 'refused') refused += 1;
    }
  }

  async function refresh() {
    let answer;
    try {
      answer = await invoke('race_history');
    } catch {
      return;
    }
    if (!Array.isArray(answer)) return;
    fates.clear();
    for (const value of answer.slice(0, KEPT).reverse()) {
      const fate = readFate(value);
      if (fate) keep(fate);
    }
    recount();
    render();
  }

  function onStatus(event) {
    let value;
    try {
      value = JSON.parse(String(event ? event.payload : ''));
    } catch {
      return;
    }
    const fate = readFate(value);
    if (!fate) return;
    keep(fate);
    if (isCount(value.waiting) && isCount(value.refused)) {
      waiting = value.waiting;
      refused = value.refused;
    } else {
      recount();
    }
    if (isCount(value.sent)) onSent(value.sent);
    render();
  }

  retry.addEventListener('click', async () => {
    retry.disabled = true;
    try {
      const taken = await invoke('retry_now');
      if (taken === false) header.textContent = 'Watcher arrêté : démarrez-le pour réessayer';
    } catch {
      // The header keeps what it said; the next status tells what happened.
    } finally {
      setTimeout(() => { retry.disabled = false; }, 2000);
    }
  });

  listen('race-status', onStatus);
  setInterval(() => { if (waiting > 0) showHeader(); }, 1000);
  render();
  refresh();
  return { refresh };
}
