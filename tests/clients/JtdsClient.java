// Runs steps against a SQL Server through jTDS, on one connection, and
// prints one JSON line per step: {"ok", "code", "message", "rows"} (and
// "out" for an output parameter).
//
//   TQ_PASSWORD=... java -cp /usr/share/java/jtds.jar JtdsClient.java PORT DATABASE < steps
//
// The steps are those of tedious_client.js (README.md): "CANCEL<TAB>SQL"
// for a language batch (CANCEL empty for none, "first-row" to cancel when
// the first row arrives, or a number of milliseconds after the statement
// was sent), or a call with parameters. A last line {"closed": bool}
// tells whether the connection ended. A parameterized statement is a
// PreparedStatement (jTDS prepares it with sp_prepare and runs it with
// sp_execute), @name becoming '?'; output parameters and procedures go
// through a CallableStatement.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.math.BigDecimal;
import java.sql.CallableStatement;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.sql.Types;
import java.text.SimpleDateFormat;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

public class JtdsClient {
  static String quote(String s) {
    if (s == null) return "null";
    StringBuilder b = new StringBuilder("\"");
    for (char c : s.toCharArray()) {
      if (c == '"' || c == '\\') b.append('\\').append(c);
      else if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
      else b.append(c);
    }
    return b.append('"').toString();
  }

  static String result(boolean ok, String code, String message, List<List<String>> rows) {
    StringBuilder b = new StringBuilder();
    b.append("{\"ok\":").append(ok).append(",\"code\":").append(quote(code));
    b.append(",\"message\":").append(quote(message)).append(",\"rows\":[");
    for (int r = 0; r < rows.size(); ++r) {
      if (r > 0) b.append(',');
      b.append('[');
      for (int c = 0; c < rows.get(r).size(); ++c) {
        if (c > 0) b.append(',');
        b.append(quote(rows.get(r).get(c)));
      }
      b.append(']');
    }
    return b.append("]}").toString();
  }

  // "NAME TYPE VALUE": TYPE ending in '!' for an output parameter, VALUE \N
  // for NULL.
  static final class Parameter {
    String name;
    String type;
    boolean output;
    String value;

    Parameter(String token) {
      String[] f = token.split(" ", 3);
      name = f[0];
      output = f[1].endsWith("!");
      type = f[1].replace("!", "");
      value = f[2].equals("\\N") ? null : f[2];
    }
  }

  static int sqlType(String type) {
    switch (type) {
      case "int": return Types.INTEGER;
      case "bigint": return Types.BIGINT;
      case "bit": return Types.BIT;
      case "float": return Types.DOUBLE;
      case "decimal": case "money": return Types.DECIMAL;
      case "datetime": case "datetime2": return Types.TIMESTAMP;
      case "date": return Types.DATE;
      case "varbinary": return Types.VARBINARY;
      default: return Types.VARCHAR;
    }
  }

  static byte[] bytes(String hex) {
    byte[] b = new byte[hex.length() / 2];
    for (int k = 0; k < b.length; ++k) b[k] = (byte) Integer.parseInt(hex.substring(2 * k, 2 * k + 2), 16);
    return b;
  }

  static void bind(PreparedStatement s, int at, Parameter p) throws SQLException {
    if (p.value == null) {
      s.setNull(at, sqlType(p.type));
      return;
    }
    switch (p.type) {
      case "int": s.setInt(at, Integer.parseInt(p.value)); break;
      case "bigint": s.setLong(at, Long.parseLong(p.value)); break;
      case "bit": s.setBoolean(at, p.value.equals("1")); break;
      case "float": s.setDouble(at, Double.parseDouble(p.value)); break;
      case "decimal": case "money": s.setBigDecimal(at, new BigDecimal(p.value)); break;
      case "datetime": case "datetime2": s.setTimestamp(at, java.sql.Timestamp.valueOf(p.value)); break;
      case "date": s.setDate(at, java.sql.Date.valueOf(p.value)); break;
      case "varbinary": s.setBytes(at, bytes(p.value)); break;
      default: s.setString(at, p.value); break;
    }
  }

  // A value in the form every harness prints it (README.md).
  static String show(Object v) throws SQLException {
    if (v == null) return null;
    if (v instanceof Boolean) return ((Boolean) v) ? "1" : "0";
    if (v instanceof byte[]) {
      StringBuilder b = new StringBuilder();
      for (byte x : (byte[]) v) b.append(String.format("%02x", x & 0xFF));
      return b.toString();
    }
    if (v instanceof java.sql.Timestamp) return new SimpleDateFormat("yyyy-MM-dd HH:mm:ss.SSS").format(v);
    if (v instanceof BigDecimal) return ((BigDecimal) v).toPlainString();
    if (v instanceof java.sql.Clob) return ((java.sql.Clob) v).getSubString(1, (int) ((java.sql.Clob) v).length());
    if (v instanceof java.sql.Blob) return show(((java.sql.Blob) v).getBytes(1, (int) ((java.sql.Blob) v).length()));
    return v.toString();
  }

  static void read(Statement s, boolean more, List<List<String>> rows) throws SQLException {
    for (;;) {
      if (more) {
        ResultSet rs = s.getResultSet();
        while (rs.next()) {
          if (rows.size() >= 100) continue;
          List<String> row = new ArrayList<>();
          for (int c = 1; c <= rs.getMetaData().getColumnCount(); ++c) row.add(show(rs.getObject(c)));
          rows.add(row);
        }
      } else if (s.getUpdateCount() == -1) {
        return;
      }
      more = s.getMoreResults();
    }
  }

  // A call with parameters: "query" and "prepare" (a PreparedStatement, run
  // once per run), "output" (sp_executesql with output parameters) and
  // "procedure".
  static String call(Connection connection, String kind, String sql, List<List<Parameter>> runs) throws SQLException {
    List<List<String>> rows = new ArrayList<>();
    String out = null;
    if (kind.equals("query") || kind.equals("prepare")) {
      // The parameters' names as '?', in the order they stand; any other
      // variable stays for the server to refuse.
      List<String> order = new ArrayList<>();
      StringBuffer marked = new StringBuffer();
      Matcher m = Pattern.compile("@(\\w+)").matcher(sql);
      while (m.find()) {
        boolean bound = false;
        for (Parameter p : runs.get(0)) bound = bound || p.name.equals(m.group(1));
        if (bound) order.add(m.group(1));
        m.appendReplacement(marked, bound ? "?" : "$0");
      }
      m.appendTail(marked);
      try (PreparedStatement s = connection.prepareStatement(marked.toString())) {
        for (List<Parameter> run : runs) {
          for (int k = 0; k < order.size(); ++k) {
            for (Parameter p : run) {
              if (p.name.equals(order.get(k))) bind(s, k + 1, p);
            }
          }
          read(s, s.execute(), rows);
        }
      }
    } else if (kind.equals("output")) {
      List<Parameter> run = runs.get(0);
      StringBuilder declared = new StringBuilder();
      StringBuilder marks = new StringBuilder("?, ?");
      for (Parameter p : run) {
        if (declared.length() > 0) declared.append(", ");
        declared.append('@').append(p.name).append(' ').append(p.type).append(p.output ? " output" : "");
        marks.append(", ?");
      }
      try (CallableStatement s = connection.prepareCall("{call sp_executesql(" + marks + ")}")) {
        s.setString(1, sql);
        s.setString(2, declared.toString());
        for (int k = 0; k < run.size(); ++k) {
          bind(s, k + 3, run.get(k));
          if (run.get(k).output) s.registerOutParameter(k + 3, sqlType(run.get(k).type));
        }
        read(s, s.execute(), rows);
        for (int k = 0; k < run.size(); ++k) {
          if (run.get(k).output) out = show(s.getObject(k + 3));
        }
      }
    } else {
      List<Parameter> run = runs.get(0);
      StringBuilder marks = new StringBuilder();
      for (int k = 0; k < run.size(); ++k) marks.append(k == 0 ? "?" : ", ?");
      try (CallableStatement s = connection.prepareCall("{call " + sql + "(" + marks + ")}")) {
        for (int k = 0; k < run.size(); ++k) bind(s, k + 1, run.get(k));
        read(s, s.execute(), rows);
      }
    }
    String r = result(true, null, null, rows);
    return kind.equals("output") ? r.substring(0, r.length() - 1) + ",\"out\":" + quote(out) + "}" : r;
  }

  public static void main(String[] args) throws Exception {
    Class.forName("net.sourceforge.jtds.jdbc.Driver");
    String url = "jdbc:jtds:sqlserver://127.0.0.1:" + args[0] + "/" + args[1];
    Connection connection;
    try {
      connection = DriverManager.getConnection(url, "sa", System.getenv("TQ_PASSWORD"));
    } catch (SQLException e) {
      System.out.println(result(false, e.getSQLState(), e.getMessage(), new ArrayList<>()));
      return;
    }
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, "UTF-8"));
    String line;
    while ((line = in.readLine()) != null) {
      String[] fields = line.split("\t", -1);
      if (!fields[0].isEmpty() && !fields[0].equals("first-row") && !fields[0].matches("[0-9]+")) {
        List<List<Parameter>> runs = new ArrayList<>();
        runs.add(new ArrayList<>());
        for (int k = 2; k < fields.length; ++k) {
          if (fields[k].equals("--")) {
            runs.add(new ArrayList<>());
          } else if (!fields[k].isEmpty()) {
            runs.get(runs.size() - 1).add(new Parameter(fields[k]));
          }
        }
        try {
          System.out.println(call(connection, fields[0], fields[1], runs));
        } catch (SQLException e) {
          System.out.println(result(false, e.getSQLState(), e.getMessage(), new ArrayList<>()));
        }
        continue;
      }
      int tab = line.indexOf('\t');
      String cancel = line.substring(0, tab);
      String sql = line.substring(tab + 1);
      List<List<String>> rows = new ArrayList<>();
      Statement statement = null;
      Thread timer = null;
      try {
        statement = connection.createStatement();
        if (!cancel.isEmpty() && !cancel.equals("first-row")) {
          final Statement s = statement;
          final long ms = Long.parseLong(cancel);
          timer = new Thread(() -> {
            try {
              Thread.sleep(ms);
              s.cancel();
            } catch (Exception e) {
              // the statement ended first
            }
          });
          timer.start();
        }
        ResultSet rs = statement.executeQuery(sql);
        boolean cancelled = false;
        while (rs.next()) {
          if (rows.size() < 100) {
            List<String> row = new ArrayList<>();
            for (int c = 1; c <= rs.getMetaData().getColumnCount(); ++c) row.add(rs.getString(c));
            rows.add(row);
          }
          if (cancel.equals("first-row") && !cancelled) {
            cancelled = true;
            statement.cancel();
          }
        }
        System.out.println(result(true, null, null, rows));
      } catch (SQLException e) {
        System.out.println(result(false, e.getSQLState(), e.getMessage(), rows));
      } finally {
        if (timer != null) timer.join();
        if (statement != null) {
          try {
            statement.close();
          } catch (SQLException e) {
            // reported with the step
          }
        }
      }
    }
    System.out.println("{\"closed\":" + connection.isClosed() + "}");
    connection.close();
  }
}
