// Runs steps against a SQL Server through tedious, on one connection, and
// prints one JSON line per step: {"ok", "code", "message", "rows"}.
//
//   TQ_PASSWORD=... node tedious_client.js PORT DATABASE < steps
//
// Each line of the input is one step, "CANCEL<TAB>SQL": CANCEL empty for
// none, "first-row" to cancel the request when its first row arrives, or a
// number of milliseconds after it was sent. A last line {"closed": bool}
// tells whether the connection ended on its own.
'use strict';
const { Connection, Request } = require('tedious');

const [port, database] = process.argv.slice(2);
const steps = require('fs').readFileSync(0, 'utf8').split('\n').filter((line) => line.length > 0).map((line) => {
  const tab = line.indexOf('\t');
  const cancel = line.slice(0, tab);
  return { cancel: cancel === '' || cancel === 'first-row' ? cancel : Number(cancel), sql: line.slice(tab + 1) };
});
let closed = false;

const connection = new Connection({
  server: '127.0.0.1',
  authentication: { type: 'default', options: { userName: 'sa', password: process.env.TQ_PASSWORD } },
  options: { port: Number(port), database, encrypt: false, trustServerCertificate: true, rowCollectionOnDone: false },
});
connection.on('end', () => { closed = true; });
connection.on('error', () => { closed = true; });

function run(step) {
  return new Promise((resolve) => {
    const rows = [];
    let cancelled = false;
    const request = new Request(step.sql, (err) => {
      resolve({ ok: !err, code: err ? err.code || null : null, message: err ? err.message : null, rows });
    });
    const cancel = () => { if (!cancelled) { cancelled = true; connection.cancel(); } };
    request.on('row', (columns) => {
      if (rows.length < 5) rows.push(columns.map((c) => (c.value === null ? null : String(c.value))));
      if (step.cancel === 'first-row') cancel();
    });
    // A language batch: the server answers no remote procedure calls.
    connection.execSqlBatch(request);
    if (typeof step.cancel === 'number') setTimeout(cancel, step.cancel);
  });
}

connection.connect(async (err) => {
  if (err) {
    console.log(JSON.stringify({ ok: false, code: err.code || null, message: err.message, rows: [] }));
    process.exit(0);
  }
  for (const step of steps) {
    if (closed) {
      console.log(JSON.stringify({ ok: false, code: 'ECLOSED', message: 'the connection had ended', rows: [] }));
      continue;
    }
    console.log(JSON.stringify(await run(step)));
  }
  console.log(JSON.stringify({ closed }));
  connection.close();
});
