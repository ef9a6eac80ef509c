// Transport of the test host: fetch for calls, server-sent events for events.
// Every request carries the per-run token.
function send(message) {
  return fetch('/invoke', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Orlavine-Token': CONFIG.token, 'X-Orlavine-Window': CONFIG.label },
    body: JSON.stringify(message),
  }).then((r) => r.json());
}

function connectEvents(deliver) {
  const query = 'token=' + encodeURIComponent(CONFIG.token) + '&label=' + encodeURIComponent(CONFIG.label);
  const source = new EventSource('/events?' + query);
  source.onmessage = (m) => {
    const data = JSON.parse(m.data);
    deliver(data.event, data.payload);
  };
}
