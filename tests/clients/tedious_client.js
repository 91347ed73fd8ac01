// Runs steps against a SQL Server through tedious, on one connection, and
// prints one JSON line per step: {"ok", "code", "message", "rows"} (and
// "out" for an output parameter).
//
//   TQ_PASSWORD=... node tedious_client.js PORT DATABASE < steps
//
// Each line of the input is one step, "KIND<TAB>SQL[<TAB>PARAMETER...]"
// (README.md): KIND empty, "first-row" or milliseconds for a language
// batch (cancelled as said), or "query", "prepare", "output" or
// "procedure" for a call with parameters. A last line {"closed": bool}
// tells whether the connection ended on its own.
'use strict';
const { Connection, Request, TYPES } = require('tedious');

const [port, database] = process.argv.slice(2);

// "NAME TYPE VALUE": TYPE ending in '!' for an output parameter, VALUE \N
// for NULL; "--" separates the runs of a prepared statement.
function parameter(token) {
  const first = token.indexOf(' ');
  const second = token.indexOf(' ', first + 1);
  const type = token.slice(first + 1, second);
  const value = token.slice(second + 1);
  return { name: token.slice(0, first), type: type.replace('!', ''), output: type.endsWith('!'),
           value: value === '\\N' ? null : value };
}

const steps = require('fs').readFileSync(0, 'utf8').split('\n').filter((line) => line.length > 0).map((line) => {
  const fields = line.split('\t');
  const kind = fields[0];
  const batchKind = kind === '' || kind === 'first-row' || /^[0-9]+$/.test(kind);
  return { kind: batchKind ? 'batch' : kind, cancel: kind === '' || kind === 'first-row' || !batchKind ? kind : Number(kind),
           sql: fields[1], runs: fields.slice(2).join('\t').split('\t--\t').map((run) => (run === '' ? [] : run.split('\t').map(parameter))) };
});
let closed = false;

const connection = new Connection({
  server: '127.0.0.1',
  authentication: { type: 'default', options: { userName: 'sa', password: process.env.TQ_PASSWORD } },
  options: { port: Number(port), database, encrypt: false, trustServerCertificate: true, rowCollectionOnDone: false,
             useUTC: true },
});
connection.on('end', () => { closed = true; });
connection.on('error', () => { closed = true; });

// A value in the form every harness prints it (README.md).
function show(value, typeName) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'boolean') return value ? '1' : '0';
  if (Buffer.isBuffer(value)) return value.toString('hex');
  if (value instanceof Date) {
    const iso = value.toISOString();
    return typeName === 'DateN' ? iso.slice(0, 10) : iso.slice(0, 10) + ' ' + iso.slice(11, 23);
  }
  return String(value);
}

const kTypes = {
  int: TYPES.Int, bigint: TYPES.BigInt, bit: TYPES.Bit, float: TYPES.Float, decimal: TYPES.Decimal,
  money: TYPES.Money, nvarchar: TYPES.NVarChar, varchar: TYPES.VarChar, datetime: TYPES.DateTime,
  datetime2: TYPES.DateTime2, date: TYPES.Date, varbinary: TYPES.VarBinary,
};

function valueOf(p) {
  if (p.value === null) return null;
  switch (p.type) {
    case 'int': case 'float': case 'decimal': case 'money': return Number(p.value);
    case 'bigint': return p.value;
    case 'bit': return p.value === '1';
    case 'datetime': case 'datetime2': return new Date(p.value.replace(' ', 'T') + 'Z');
    case 'date': return new Date(p.value + 'T00:00:00Z');
    case 'varbinary': return Buffer.from(p.value, 'hex');
    default: return p.value;
  }
}

function addParameters(request, parameters) {
  for (const p of parameters) {
    const options = p.type === 'decimal' ? { precision: 18, scale: 4 } : {};
    if (p.output) {
      request.addOutputParameter(p.name, kTypes[p.type], valueOf(p), options);
    } else {
      request.addParameter(p.name, kTypes[p.type], valueOf(p), options);
    }
  }
}

function result(failure, rows, out) {
  const r = { ok: !failure, code: failure ? failure.code || null : null, message: failure ? failure.message : null, rows };
  if (out !== undefined) r.out = out;
  return r;
}

// One request: a batch, sp_executesql (with output parameters), or a
// procedure by name.
function run(step) {
  return new Promise((resolve) => {
    const rows = [];
    let out;
    let cancelled = false;
    const request = new Request(step.sql, (err) => resolve(result(err, rows, out)));
    const cancel = () => { if (!cancelled) { cancelled = true; connection.cancel(); } };
    request.on('row', (columns) => {
      if (rows.length < 100) rows.push(columns.map((c) => show(c.value, c.metadata.type.name)));
      if (step.cancel === 'first-row') cancel();
    });
    request.on('returnValue', (name, value) => { out = show(value); });
    if (step.kind === 'batch') {
      connection.execSqlBatch(request);
      if (typeof step.cancel === 'number') setTimeout(cancel, step.cancel);
    } else if (step.kind === 'procedure') {
      addParameters(request, step.runs[0]);
      connection.callProcedure(request);
    } else {
      addParameters(request, step.runs[0]);
      connection.execSql(request);
    }
  });
}

// sp_prepare, sp_execute once per run, sp_unprepare: one request object,
// whose callback ends each of them but the prepare.
async function prepared(step) {
  const rows = [];
  let failure = null;
  let done = null;
  const end = (err) => {
    failure = failure || err;
    const d = done;
    done = null;
    setImmediate(d);
  };
  const request = new Request(step.sql, end);
  // The prepare's end is an event instead of the callback.
  request.on('prepared', () => end(null));
  request.on('error', end);
  request.on('row', (columns) => { rows.push(columns.map((c) => show(c.value, c.metadata.type.name))); });
  for (const p of step.runs[0]) request.addParameter(p.name, kTypes[p.type], undefined);
  const call = (f) => new Promise((resolve) => { done = resolve; f(); });
  await call(() => connection.prepare(request));
  for (const run of step.runs) {
    if (failure) break;
    const values = {};
    for (const p of run) values[p.name] = valueOf(p);
    await call(() => connection.execute(request, values));
  }
  if (request.handle !== undefined) await call(() => connection.unprepare(request));
  return result(failure, rows);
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
    console.log(JSON.stringify(await (step.kind === 'prepare' ? prepared(step) : run(step))));
  }
  console.log(JSON.stringify({ closed }));
  connection.close();
});
