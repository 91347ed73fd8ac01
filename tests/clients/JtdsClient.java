// Runs steps against a SQL Server through jTDS, on one connection, and
// prints one JSON line per step: {"ok", "code", "message", "rows"}.
//
//   TQ_PASSWORD=... java -cp /usr/share/java/jtds.jar JtdsClient.java PORT DATABASE < steps
//
// Each line of the input is one step, "CANCEL<TAB>SQL": CANCEL empty for
// none, "first-row" to cancel when the first row arrives, or a number of
// milliseconds after the statement was sent. A last line {"closed": bool}
// tells whether the connection ended.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;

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
          if (rows.size() < 5) {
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
