# Runs steps against a SQL Server through pytds (Debian's python3-tds), on
# one connection, and prints one JSON line per step: {"ok", "code",
# "message", "rows"} (and "out" for an output parameter).
#
#   TQ_PASSWORD=... python3 pytds_client.py PORT DATABASE < steps
#
# The steps are those of tedious_client.js (README.md). pytds sends its
# parameterized statements through sp_executesql by its procedure id, and
# procedures (callproc) by name; it has no prepared statements of its own,
# so "prepare" calls sp_prepare, sp_execute and sp_unprepare by name.
import datetime
import decimal
import json
import os
import re
import sys

import pytds

port, database = sys.argv[1], sys.argv[2]


def parameter(token):
    name, kind, value = token.split(' ', 2)
    return {'name': name, 'type': kind.rstrip('!'), 'output': kind.endswith('!'),
            'value': None if value == '\\N' else value}


def value_of(p):
    v, kind = p['value'], p['type']
    if v is None:
        return None
    if kind in ('int', 'bigint'):
        return int(v)
    if kind == 'bit':
        return v == '1'
    if kind == 'float':
        return float(v)
    if kind in ('decimal', 'money'):
        return decimal.Decimal(v)
    if kind in ('datetime', 'datetime2'):
        return datetime.datetime.fromisoformat(v)
    if kind == 'date':
        return datetime.date.fromisoformat(v)
    if kind == 'varbinary':
        return pytds.Binary(bytes.fromhex(v))
    return v


def show(v):
    """A value in the form every harness prints it (README.md)."""
    if v is None:
        return None
    if isinstance(v, bool):
        return '1' if v else '0'
    if isinstance(v, (bytes, bytearray)):
        return bytes(v).hex()
    if isinstance(v, datetime.datetime):
        return v.strftime('%Y-%m-%d %H:%M:%S.') + '%03d' % (v.microsecond // 1000)
    if isinstance(v, datetime.date):
        return v.isoformat()
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, decimal.Decimal):
        return format(v, 'f')
    return str(v)


def rows_of(cursor):
    rows = []
    while True:
        if cursor.description is not None:
            for row in cursor.fetchall():
                if len(rows) < 100:
                    rows.append([show(v) for v in row])
        if not cursor.nextset():
            return rows


def pyformat(sql, names):
    """The parameters' @name as pytds's %(name)s, a literal % doubled; any
    other variable stays for the server to refuse."""
    return re.sub(r'@(\w+)', lambda m: '%(' + m.group(1) + ')s' if m.group(1) in names else m.group(0),
                  sql.replace('%', '%%'))


def run(connection, kind, sql, runs):
    cursor = connection.cursor()
    out = None
    if kind == 'batch':
        cursor.execute(sql)
        rows = rows_of(cursor)
    elif kind == 'query':
        cursor.execute(pyformat(sql, {p['name'] for p in runs[0]}), {p['name']: value_of(p) for p in runs[0]})
        rows = rows_of(cursor)
    elif kind == 'output':
        declared = ', '.join('@%s %s%s' % (p['name'], p['type'], ' output' if p['output'] else '')
                             for p in runs[0])
        values = [pytds.output(param_type=p['type'], value=value_of(p)) if p['output'] else value_of(p)
                  for p in runs[0]]
        result = cursor.callproc('sp_executesql', [sql, declared] + values)
        rows = rows_of(cursor)
        for p, v in zip(runs[0], result[2:]):
            if p['output']:
                out = show(v)
    elif kind == 'procedure':
        cursor.callproc(sql, {'@' + p['name']: value_of(p) for p in runs[0]})
        rows = rows_of(cursor)
    elif kind == 'prepare':
        declared = ', '.join('@%s %s' % (p['name'], p['type']) for p in runs[0])
        handle = cursor.callproc('sp_prepare', [pytds.output(param_type='int'), declared, sql, 1])[0]
        rows_of(cursor)
        rows = []
        for values in runs:
            cursor.callproc('sp_execute', [handle] + [value_of(p) for p in values])
            rows += rows_of(cursor)
        cursor.callproc('sp_unprepare', [handle])
        rows_of(cursor)
    else:
        raise ValueError('unknown step kind ' + kind)
    return {'ok': True, 'code': None, 'message': None, 'rows': rows, **({'out': out} if kind == 'output' else {})}


def main():
    try:
        connection = pytds.connect(server='127.0.0.1', port=int(port), database=database, user='sa',
                                   password=os.environ['TQ_PASSWORD'], autocommit=True)
    except pytds.Error as e:
        print(json.dumps({'ok': False, 'code': str(getattr(e, 'msg_no', '')), 'message': str(e), 'rows': []}))
        return
    closed = False
    for line in sys.stdin.read().split('\n'):
        if not line:
            continue
        fields = line.split('\t')
        kind = fields[0]
        if kind == '' or kind == 'first-row' or kind.isdigit():
            kind = 'batch'  # pytds cancels nothing here: the cancel tests are the other drivers'
        runs = [[parameter(t) for t in run.split('\t') if t] for run in '\t'.join(fields[2:]).split('\t--\t')]
        try:
            print(json.dumps(run(connection, kind, fields[1], runs), ensure_ascii=False), flush=True)
        except pytds.Error as e:
            print(json.dumps({'ok': False, 'code': str(getattr(e, 'msg_no', '')), 'message': str(e), 'rows': []},
                             ensure_ascii=False), flush=True)
            closed = closed or getattr(connection, '_conn', connection) is None
    print(json.dumps({'closed': closed}))
    connection.close()


main()
