// Text records: the one way the program writes and reads text.
//
// Output units: CONSOLE (standard output), STDERR (unit 0), and the files on
// units 6 (output.log), 7 (output.dat), 8 (output.plt). Two kinds of records:
//  - list-directed: texts and 64-bit integers; a leading text gets one blank in
//    front, integers take 22 columns, a text after a number gets one blank, and
//    records wrap before column 80;
//  - formatted: a format such as "(1X,A37,I12)" with nX, Iw, Fw.d, Ew.d, Dw.d,
//    Aw, A, quoted literals, '/', repeat counts, groups and a final '$' that
//    leaves the record open for the next write to the same unit.
// Input is read by list-directed read statements (ListReader).
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace elastobem {

inline constexpr int CONSOLE = -1;
inline constexpr int STDERR = 0;
inline constexpr int UNIT_FMM = 4;
inline constexpr int UNIT_DAT_IN = 5;
inline constexpr int LOG = 6;
inline constexpr int DAT = 7;
inline constexpr int PLT = 8;

// One output stream with its open-record state. Writes of one statement are
// atomic with respect to other threads. A write that fails (a full disk, a
// closed pipe) is remembered: the statement that meets it ends the run with
// status 1 and a message naming the file (see failure()).
class OutStream {
 public:
  OutStream() = default;
  OutStream(std::FILE* f, std::string name) : f_(f), name_(std::move(name)) {}
  // Writes one statement's text; `text` may hold '\n' between records. When
  // `leave_open` is false the last record is ended.
  void write_statement(std::string_view text, bool leave_open);
  // Column (0-based) of the open record, 0 when no record is open.
  std::size_t column() const { return col_; }
  bool record_open() const { return open_; }
  void flush();
  std::FILE* file() const { return f_; }
  void attach(std::FILE* f, std::string name = {});
  // Flushes and closes the file; the text of a failure (empty when none).
  std::string close();
  // The message of the first failed write ("elastobem: cannot write NAME:
  // REASON"), empty while every write has succeeded.
  std::string failure() const;

 private:
  std::FILE* f_ = nullptr;
  std::string name_;  // as messages call it
  bool open_ = false;
  std::size_t col_ = 0;
  std::atomic<int> err_{0};  // errno of the first failed write
  mutable std::mutex mu_;
  void note_error();
};

// The stream of a unit (CONSOLE, STDERR, LOG, DAT, PLT).
OutStream& unit(int u);
// Opens (creating or truncating) a file on an output unit; false on failure.
bool open_output_unit(int u, const std::string& path);
// Redirects an output unit to an already open FILE (tests).
void attach_unit(int u, std::FILE* f);
// Closes a unit's file; a write that failed, now or before, stops the run
// (status 1) with a message naming the file.
void close_unit(int u);
void flush_all_units();
// Flushes every output unit and returns the failure of the first that could not
// be written (empty when all could): the check of a normal end.
std::string flush_and_check_units();

// ---- list-directed output -------------------------------------------------
struct ListItem {
  std::variant<std::string_view, int64_t> v;
  ListItem(std::string_view s) : v(s) {}
  ListItem(const char* s) : v(std::string_view(s)) {}
  ListItem(const std::string& s) : v(std::string_view(s)) {}
  ListItem(int64_t i) : v(i) {}
  ListItem(int i) : v(int64_t{i}) {}
};
// The records of one list-directed statement, joined by '\n' (no final '\n').
// `start_column` is the column of an open record the statement continues.
std::string list_records(std::initializer_list<ListItem> items, std::size_t start_column = 0);
std::string list_records(std::span<const ListItem> items, std::size_t start_column = 0);
void list_write(int u, std::initializer_list<ListItem> items);
void list_write(int u, std::span<const ListItem> items);
// A text as one list-directed record on the console and in output.log, in the
// order each message of the run is documented with.
void console_then_log(std::string_view text);
void log_then_console(std::string_view text);

// ---- formatted output ------------------------------------------------------
struct FmtItem {
  std::variant<int64_t, double, std::string_view> v;
  FmtItem(int64_t i) : v(i) {}
  FmtItem(int i) : v(int64_t{i}) {}
  FmtItem(long long i) : v(int64_t(i)) {}
  FmtItem(double d) : v(d) {}
  FmtItem(float f) : v(double(f)) {}  // single precision prints by its exact value
  FmtItem(std::string_view s) : v(s) {}
  FmtItem(const char* s) : v(std::string_view(s)) {}
  FmtItem(const std::string& s) : v(std::string_view(s)) {}
};
// The text of one formatted statement: records joined by '\n' (no final '\n').
// `leave_open` (if given) is set when the format ends with '$'.
std::string format_records(std::string_view format, std::initializer_list<FmtItem> items,
                           bool* leave_open = nullptr);
std::string format_records(std::string_view format, std::span<const FmtItem> items,
                           bool* leave_open = nullptr);
void fmt_write(int u, std::string_view format, std::initializer_list<FmtItem> items = {});
void fmt_write(int u, std::string_view format, std::span<const FmtItem> items);

// Single fields, as the descriptors write them.
std::string format_I(int64_t v, int w);
std::string format_F(double v, int w, int d);
std::string format_E(double v, int w, int d, char letter = 'E');  // also Dw.d with 'D'
std::string format_A(std::string_view s, int w);

// ---- list-directed input ---------------------------------------------------
// Reads one text file by list-directed read statements. A value that does not
// parse as its item's type, or an end of file before a statement is satisfied,
// is an input error (message on standard error, exit status 2).
class ListReader {
 public:
  // Opens an existing file; a missing file is an input error. `name` is how
  // messages call the file.
  ListReader(const std::string& path, std::string name);
  // Reads from text held in memory (tests).
  static ListReader from_text(std::string text, std::string name);

  // One read statement: begin() moves to the next record, item() reads one
  // value (reading on over records as needed), end() skips the rest of the record.
  void begin();
  void item(int64_t& v);
  void item(double& v);
  void end();
  template <class... T>
  void read(T&... v) {
    begin();
    (item(v), ...);
    end();
  }
  // A read statement without items: skips one record.
  void skip_record() { begin(); end(); }
  // Formatted read of a text of `width` characters: the first `width`
  // characters of the next record, blank-padded; the rest of the record skipped.
  std::string read_text(std::size_t width = 80);

  // Line number (1-based) of the record last read.
  int64_t line() const { return line_no_; }
  // What the file still holds after the record last read: bytes, and records
  // (lines, a last line without its line end included). Bounds for sizing
  // arrays by what can be read rather than by what a header declares.
  std::size_t bytes_left() const { return data_.size() - std::min(next_, data_.size()); }
  std::size_t records_left() const;
  const std::string& name() const { return name_; }
  // Reports an input error at the current line (exit status 2).
  [[noreturn]] void fail(std::string_view expected) const;

 private:
  ListReader() = default;
  bool next_line();
  // Next value of the statement: false for a null value, else the token in `tok`.
  bool next_value(std::string& tok, std::string_view what);

  std::string name_;
  std::string data_;      // whole file
  std::size_t next_ = 0;  // offset of the next unread line in data_
  std::string line_;      // current record, line end stripped
  std::size_t pos_ = 0;   // position in line_
  int64_t line_no_ = 0;
  bool slash_ = false;
  bool after_comma_ = true;
  int64_t repeat_left_ = 0;
  bool repeat_null_ = false;
  std::string repeat_tok_;
};

}  // namespace elastobem
