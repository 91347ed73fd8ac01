// Runs steps against a SQL Server through go-mssqldb (Debian's
// golang-github-denisenkom-go-mssqldb-dev), on one connection, and prints
// one JSON line per step: {"ok", "code", "message", "rows"}, then whether
// the connection ended.
//
//	TQ_PASSWORD=... gomssqldb_client PORT DATABASE < steps
//
// The steps are those of tedious_client.js (README.md). The driver sends a
// statement with arguments through sp_executesql by its procedure id and
// one without as a language batch; registered as "sqlserver" it keeps the
// statement's @NAME as its named arguments' names. It has no output
// parameters, no prepared statements on the server (a prepared statement
// runs sp_executesql each time) and no call of a procedure by name:
// "output" answers that the driver cannot, "prepare" is one statement of
// the driver run once per group of parameters, and "procedure" is EXEC of
// the procedure with its parameters through sp_executesql.
package main

import (
	"bufio"
	"context"
	"database/sql"
	"database/sql/driver"
	"encoding/hex"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"math"
	"os"
	"strconv"
	"strings"
	"time"

	mssql "github.com/denisenkom/go-mssqldb"
)

type parameter struct {
	name, kind string
	output     bool
	value      *string
}

func parse(token string) parameter {
	f := strings.SplitN(token, " ", 3)
	p := parameter{name: f[0], kind: strings.TrimSuffix(f[1], "!"), output: strings.HasSuffix(f[1], "!")}
	if f[2] != `\N` {
		p.value = &f[2]
	}
	return p
}

// The value a Go program binds for the type: the driver knows int64,
// float64, bool, string, []byte and time.Time (sent as datetimeoffset), and
// nil (sent as an nvarchar NULL); a decimal or money is a float64.
func valueOf(p parameter) (interface{}, error) {
	if p.value == nil {
		return nil, nil
	}
	v := *p.value
	switch p.kind {
	case "int", "bigint":
		return strconv.ParseInt(v, 10, 64)
	case "bit":
		return v == "1", nil
	case "float", "decimal", "money":
		return strconv.ParseFloat(v, 64)
	case "datetime", "datetime2":
		return time.Parse("2006-01-02 15:04:05.999", v)
	case "date":
		return time.Parse("2006-01-02", v)
	case "varbinary":
		return hex.DecodeString(v)
	}
	return v, nil
}

// A value in the form every harness prints it (README.md).
func show(v interface{}, databaseType string) interface{} {
	switch v := v.(type) {
	case nil:
		return nil
	case bool:
		if v {
			return "1"
		}
		return "0"
	case []byte:
		switch databaseType {
		case "DECIMAL", "MONEY", "SMALLMONEY":
			return string(v)
		}
		return hex.EncodeToString(v)
	case time.Time:
		if databaseType == "DATE" {
			return v.Format("2006-01-02")
		}
		return v.Format("2006-01-02 15:04:05.000")
	case float64:
		if databaseType == "REAL" {
			return strconv.FormatFloat(v, 'g', -1, 32)
		}
		return strconv.FormatFloat(v, 'g', -1, 64)
	case float32:
		return strconv.FormatFloat(float64(v), 'g', -1, 32)
	}
	return fmt.Sprint(v)
}

// The type name of a column, or "" where the driver has none: it panics
// for a type it does not know (binary(n)), which is then shown as bytes.
func typeName(rows driver.Rows, k int) (name string) {
	defer func() {
		if recover() != nil {
			name = ""
		}
	}()
	if typed, ok := rows.(driver.RowsColumnTypeDatabaseTypeName); ok {
		return typed.ColumnTypeDatabaseTypeName(k)
	}
	return ""
}

// The rows of every result set, read from the driver itself: database/sql
// asks the driver for every column's type at once, and the driver panics
// on a binary(n) column.
func rowsOf(rows driver.Rows) ([][]interface{}, error) {
	out := [][]interface{}{}
	for {
		types := make([]string, len(rows.Columns()))
		for k := range types {
			types[k] = typeName(rows, k)
		}
		values := make([]driver.Value, len(types))
		for {
			err := rows.Next(values)
			if err == io.EOF {
				break
			}
			if err != nil {
				return out, err
			}
			row := make([]interface{}, len(types))
			for k, v := range values {
				row[k] = show(v, types[k])
			}
			if len(out) < 100 {
				out = append(out, row)
			}
		}
		next, ok := rows.(driver.RowsNextResultSet)
		if !ok || !next.HasNextResultSet() {
			return out, nil
		}
		if err := next.NextResultSet(); err != nil {
			if err == io.EOF {
				return out, nil
			}
			return out, err
		}
	}
}

func arguments(run []parameter) ([]driver.NamedValue, error) {
	args := []driver.NamedValue{}
	for k, p := range run {
		v, err := valueOf(p)
		if err != nil {
			return nil, err
		}
		args = append(args, driver.NamedValue{Name: p.name, Ordinal: k + 1, Value: v})
	}
	return args, nil
}

// Runs text once per group of parameters (one group of none: a language
// batch) through one statement of the driver.
func query(ctx context.Context, conn *sql.Conn, text string, runs [][]parameter) ([][]interface{}, error) {
	out := [][]interface{}{}
	err := conn.Raw(func(c interface{}) error {
		stmt, err := c.(driver.ConnPrepareContext).PrepareContext(ctx, text)
		if err != nil {
			return err
		}
		defer stmt.Close()
		for _, r := range runs {
			args, err := arguments(r)
			if err != nil {
				return err
			}
			rows, err := stmt.(driver.StmtQueryContext).QueryContext(ctx, args)
			if err != nil {
				return err
			}
			got, err := rowsOf(rows)
			rows.Close()
			out = append(out, got...)
			if err != nil {
				return err
			}
		}
		return nil
	})
	return out, err
}

// A batch cancelled at its first row (cancel "first-row") or after the
// milliseconds of cancel: the driver sends an attention when the context
// ends. A batch without a cancel runs on a context that never ends: the
// driver goes on reading a failed batch's reply after it has returned the
// error, and a context ended then would send an attention that races the
// next request's reply for the connection.
func batch(conn *sql.Conn, cancel, text string) ([][]interface{}, error) {
	if cancel == "" {
		return query(context.Background(), conn, text, [][]parameter{{}})
	}
	ctx, stop := context.WithCancel(context.Background())
	defer stop()
	if ms, err := strconv.Atoi(cancel); err == nil {
		ctx, stop = context.WithTimeout(ctx, time.Duration(ms)*time.Millisecond)
		defer stop()
	}
	if cancel != "first-row" {
		out, err := query(ctx, conn, text, [][]parameter{{}})
		if err == nil {
			err = ctx.Err()
		}
		return out, err
	}
	rows, err := conn.QueryContext(ctx, text)
	if err != nil {
		return nil, err
	}
	defer rows.Close()
	if rows.Next() {
		stop()
		for rows.Next() {
		}
	}
	if err := rows.Err(); err != nil {
		return nil, err
	}
	return [][]interface{}{}, ctx.Err()
}

func run(conn *sql.Conn, kind, cancel, text string, runs [][]parameter) ([][]interface{}, error) {
	ctx := context.Background()
	switch kind {
	case "batch":
		return batch(conn, cancel, text)
	case "query":
		return query(ctx, conn, text, runs[:1])
	case "output":
		return nil, errors.New("go-mssqldb has no output parameters")
	case "prepare":
		return query(ctx, conn, text, runs)
	case "procedure":
		assigned := []string{}
		for _, p := range runs[0] {
			assigned = append(assigned, "@"+p.name+" = @"+p.name)
		}
		return query(ctx, conn, "exec "+text+" "+strings.Join(assigned, ", "), runs[:1])
	}
	return nil, errors.New("unknown step kind " + kind)
}

type result struct {
	Ok      bool            `json:"ok"`
	Code    interface{}     `json:"code"`
	Message interface{}     `json:"message"`
	Rows    [][]interface{} `json:"rows"`
}

func failure(err error) result {
	r := result{Ok: false, Message: err.Error(), Rows: [][]interface{}{}}
	var e mssql.Error
	if errors.As(err, &e) {
		r.Code = strconv.Itoa(int(e.Number))
	} else if errors.Is(err, context.Canceled) || errors.Is(err, context.DeadlineExceeded) {
		r.Code = "ECANCEL"
	}
	return r
}

func main() {
	port, database := os.Args[1], os.Args[2]
	encoder := json.NewEncoder(os.Stdout)
	encoder.SetEscapeHTML(false)
	db, err := sql.Open("sqlserver", fmt.Sprintf("server=127.0.0.1;port=%s;database=%s;user id=sa;password=%s;encrypt=disable",
		port, database, os.Getenv("TQ_PASSWORD")))
	if err == nil {
		err = db.Ping()
	}
	if err != nil {
		encoder.Encode(failure(err))
		return
	}
	conn, err := db.Conn(context.Background())
	if err != nil {
		encoder.Encode(failure(err))
		return
	}
	closed := false
	scanner := bufio.NewScanner(os.Stdin)
	scanner.Buffer(make([]byte, 1<<20), math.MaxInt32)
	for scanner.Scan() {
		line := scanner.Text()
		if line == "" {
			continue
		}
		fields := strings.Split(line, "\t")
		kind, cancel := fields[0], fields[0]
		if _, number := strconv.Atoi(kind); kind == "" || kind == "first-row" || number == nil {
			kind = "batch"
		}
		runs := [][]parameter{{}}
		for _, token := range fields[2:] {
			if token == "--" {
				runs = append(runs, []parameter{})
			} else if token != "" {
				runs[len(runs)-1] = append(runs[len(runs)-1], parse(token))
			}
		}
		rows, err := run(conn, kind, cancel, fields[1], runs)
		if err != nil {
			encoder.Encode(failure(err))
			closed = closed || errors.Is(err, sql.ErrConnDone) || conn.PingContext(context.Background()) != nil
		} else {
			encoder.Encode(result{Ok: true, Rows: rows})
		}
	}
	encoder.Encode(map[string]bool{"closed": closed})
	conn.Close()
	db.Close()
}
