// When the statistics site cannot be reached (no network, a name that does not resolve, a TLS
// failure, or no answer within a bound), a local message covers the frame instead of a blank
// area: races are still read and will be sent, and "Réessayer" loads the frame again. The panel
// stays above it and keeps working.
//
// The site is asked with a request whose answer the page cannot read (no-cors): it either
// arrives, and the site is up, or the request fails or times out.

const ANSWER_LIMIT_MS = 15000;
const RECHECK_MS = 30000;

export function setUpOfflineNotice({ frame }) {
  const notice = document.getElementById('siteOffline');
  const retry = document.getElementById('siteRetryBtn');
  const site = frame.getAttribute('src') || '';
  let checking = false;
  let offline = false;

  async function reachable() {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), ANSWER_LIMIT_MS);
    try {
      await fetch(site, { mode: 'no-cors', cache: 'no-store', credentials: 'omit', signal: abort.signal });
      return true;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  async function check(reload) {
    if (checking || site === '') return;
    checking = true;
    retry.disabled = true;
    try {
      const up = await reachable();
      if (up && (offline || reload)) frame.setAttribute('src', site);
      offline = !up;
      notice.hidden = up;
    } finally {
      checking = false;
      retry.disabled = false;
    }
  }

  retry.addEventListener('click', () => check(true));
  window.addEventListener('online', () => check(true));
  window.addEventListener('offline', () => {
    offline = true;
    notice.hidden = false;
  });
  // Back by itself once the site answers again.
  setInterval(() => { if (offline) check(false); }, RECHECK_MS);
  check(false);
}
