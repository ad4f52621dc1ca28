#include "elastobem/records.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "elastobem/stop.hpp"

namespace elastobem {

// ---------------------------------------------------------------------------
// Streams and units

void OutStream::note_error() {
  if (err_ == 0 && f_ && std::ferror(f_)) err_ = errno != 0 ? errno : EIO;
}

void OutStream::write_statement(std::string_view text, bool leave_open) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!f_) return;
  std::fwrite(text.data(), 1, text.size(), f_);
  auto nl = text.rfind('\n');
  col_ = (nl == std::string_view::npos) ? col_ + text.size() : text.size() - nl - 1;
  if (leave_open) {
    open_ = true;
  } else {
    std::fputc('\n', f_);
    open_ = false;
    col_ = 0;
  }
  // The console and standard error carry progress: keep them current.
  if (f_ == stdout || f_ == stderr) std::fflush(f_);
  note_error();
}

void OutStream::flush() {
  std::lock_guard<std::mutex> lock(mu_);
  if (f_) std::fflush(f_);
  note_error();
}

void OutStream::attach(std::FILE* f, std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  f_ = f;
  name_ = std::move(name);
  open_ = false;
  col_ = 0;
  err_ = 0;
}

std::string OutStream::failure() const {
  if (err_.load(std::memory_order_relaxed) == 0) return {};  // every statement asks
  std::lock_guard<std::mutex> lock(mu_);
  return "elastobem: cannot write " + (name_.empty() ? std::string("an output file") : name_) + ": " +
         std::strerror(err_.load());
}

std::string OutStream::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (f_ && f_ != stdout && f_ != stderr) {
      // Buffered records reach the file only here; fclose reports what fails then.
      if (std::fflush(f_) != 0 && err_ == 0) err_ = errno != 0 ? errno : EIO;
      note_error();
      errno = 0;
      if (std::fclose(f_) != 0 && err_ == 0) err_ = errno != 0 ? errno : EIO;
    }
    f_ = nullptr;
    open_ = false;
    col_ = 0;
  }
  return failure();
}

namespace {
struct Units {
  OutStream console{stdout, "standard output"};
  OutStream err{stderr, "standard error"};
  OutStream log, dat, plt;
  OutStream none;
};
Units& units() {
  static Units u;
  return u;
}

// A failed write ends the run, unless a stop is already under way (its own
// messages may be what fails). Called with no stream or statement lock held.
void check_written(int u) {
  if (u == STDERR) return;  // nowhere left to report it
  OutStream& s = unit(u);
  std::string f = s.failure();
  if (!f.empty() && !stop_in_progress()) fatal_stop(f);
}
}  // namespace

OutStream& unit(int u) {
  Units& s = units();
  switch (u) {
    case CONSOLE: return s.console;
    case STDERR: return s.err;
    case LOG: return s.log;
    case DAT: return s.dat;
    case PLT: return s.plt;
    default: return s.none;
  }
}

bool open_output_unit(int u, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");  // truncates: no stale results survive
  if (!f) return false;
  unit(u).close();
  unit(u).attach(f, path);
  return true;
}

void attach_unit(int u, std::FILE* f) { unit(u).attach(f); }

void close_unit(int u) {
  const std::string f = unit(u).close();
  if (!f.empty() && !stop_in_progress()) fatal_stop(f);
}

void flush_all_units() {
  for (int u : {CONSOLE, LOG, DAT, PLT, STDERR}) {
    OutStream& s = unit(u);
    // A stop may come from a thread that holds no lock; never block here on a
    // stream mutex another thread holds forever.
    if (s.file()) std::fflush(s.file());
  }
}

std::string flush_and_check_units() {
  for (int u : {CONSOLE, LOG, DAT, PLT}) unit(u).flush();
  for (int u : {LOG, DAT, PLT, CONSOLE}) {
    std::string f = unit(u).failure();
    if (!f.empty()) return f;
  }
  return {};
}

// ---------------------------------------------------------------------------
// List-directed output

namespace {
constexpr std::size_t kRecordLength = 80;
constexpr int kIntWidth = 22;

std::string list_records_impl(const ListItem* items, std::size_t n, std::size_t start_column) {
  std::string out;
  std::size_t col = start_column;
  bool at_start = (start_column == 0);
  bool prev_number = false;
  for (std::size_t i = 0; i < n; ++i) {
    std::string piece;
    bool number = std::holds_alternative<int64_t>(items[i].v);
    if (number) {
      std::string digits = std::to_string(std::get<int64_t>(items[i].v));
      piece.assign(kIntWidth - std::min<std::size_t>(digits.size(), kIntWidth), ' ');
      piece += digits;
    } else {
      std::string_view t = std::get<std::string_view>(items[i].v);
      if (at_start || prev_number) piece = " ";
      piece += t;
    }
    if (!at_start && col + piece.size() > kRecordLength) {
      out += '\n';
      col = 0;
      // A text that starts a record gets its one blank (after a number it has it).
      if (!number && !prev_number) piece.insert(0, " ");
    }
    out += piece;
    col += piece.size();
    at_start = false;
    prev_number = number;
  }
  if (n == 0 && start_column == 0) out = " ";
  return out;
}
}  // namespace

std::string list_records(std::initializer_list<ListItem> items, std::size_t start_column) {
  return list_records_impl(items.begin(), items.size(), start_column);
}
std::string list_records(std::span<const ListItem> items, std::size_t start_column) {
  return list_records_impl(items.data(), items.size(), start_column);
}

namespace {
// A list-directed statement reads the column of the open record before it
// writes; statements from several threads (failure messages inside parallel
// loops) must not see another statement's record half written.
std::mutex& statement_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void list_write(int u, std::span<const ListItem> items) {
  OutStream& s = unit(u);
  {
    std::lock_guard<std::mutex> lock(statement_mutex());
    s.write_statement(list_records(items, s.record_open() ? s.column() : 0), false);
  }
  check_written(u);
}
void list_write(int u, std::initializer_list<ListItem> items) {
  list_write(u, std::span<const ListItem>(items.begin(), items.size()));
}

void console_then_log(std::string_view text) {
  list_write(CONSOLE, {text});
  list_write(LOG, {text});
}
void log_then_console(std::string_view text) {
  list_write(LOG, {text});
  list_write(CONSOLE, {text});
}

// ---------------------------------------------------------------------------
// Single fields

std::string format_I(int64_t v, int w) {
  std::string s = std::to_string(v);
  if (w <= 0) return s;
  if (static_cast<int>(s.size()) > w) return std::string(w, '*');
  return std::string(w - s.size(), ' ') + s;
}

namespace {
std::string right_align(const std::string& s, int w) {
  if (static_cast<int>(s.size()) > w) return std::string(w, '*');
  return std::string(w - s.size(), ' ') + s;
}

// NaN and the infinities in a real field.
bool special_real(double v, int w, std::string& out) {
  if (std::isnan(v)) {
    out = right_align("NaN", w);
    return true;
  }
  if (std::isinf(v)) {
    out = right_align(v < 0 ? "-Infinity" : "Infinity", w);
    return true;
  }
  return false;
}
}  // namespace

std::string format_F(double v, int w, int d) {
  std::string out;
  if (special_real(v, w, out)) return out;
  if (v == 0.0) v = 0.0;  // no sign for a negative zero
  std::vector<char> buf(static_cast<std::size_t>(d) + 400);
  std::snprintf(buf.data(), buf.size(), "%.*f", d, v);
  std::string s(buf.data());
  if (static_cast<int>(s.size()) > w) {
    // The leading zero of a magnitude below one is optional.
    std::size_t z = (s[0] == '-') ? 1 : 0;
    if (s.size() > z + 1 && s[z] == '0' && s[z + 1] == '.') s.erase(z, 1);
  }
  return right_align(s, w);
}

std::string format_E(double v, int w, int d, char letter) {
  std::string out;
  if (special_real(v, w, out)) return out;
  if (d < 0 || d > 60) return std::string(w > 0 ? w : 0, '*');
  // Mantissa 0.d1d2...dd and decimal exponent, rounded once by the C library.
  char digits[72];
  int exp10 = 0;
  if (v == 0.0 || d == 0) {
    std::memset(digits, '0', static_cast<std::size_t>(d));
    if (v != 0.0) {
      char b[40];
      std::snprintf(b, sizeof b, "%.0e", std::fabs(v));
      exp10 = std::atoi(std::strchr(b, 'e') + 1) + 1;
    }
  } else {
    char b[96];
    std::snprintf(b, sizeof b, "%.*e", d - 1, std::fabs(v));
    int n = 0;
    const char* q = b;
    for (; *q != 'e'; ++q)
      if (*q != '.') digits[n++] = *q;
    exp10 = std::atoi(q + 1) + 1;
  }
  char buf[96];
  int len = 0;
  if (std::signbit(v) && v != 0.0) buf[len++] = '-';
  buf[len++] = '0';
  buf[len++] = '.';
  std::memcpy(buf + len, digits, static_cast<std::size_t>(d));
  len += d;
  const int a = std::abs(exp10);
  if (a <= 99) buf[len++] = letter;  // three-digit exponents drop the letter
  buf[len++] = exp10 < 0 ? '-' : '+';
  if (a > 99) buf[len++] = static_cast<char>('0' + a / 100);
  buf[len++] = static_cast<char>('0' + (a / 10) % 10);
  buf[len++] = static_cast<char>('0' + a % 10);
  if (len > w) return std::string(w, '*');
  std::string r(static_cast<std::size_t>(w - len), ' ');
  r.append(buf, static_cast<std::size_t>(len));
  return r;
}

std::string format_A(std::string_view s, int w) {
  if (w < 0) return std::string(s);
  if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, w));
  return std::string(w - s.size(), ' ') + std::string(s);
}

// ---------------------------------------------------------------------------
// Formatted output

namespace {

struct Desc {
  enum Kind { Lit, X, I, F, E, D, A, Slash, Dollar, Group } kind = Lit;
  Desc() = default;
  explicit Desc(Kind k) : kind(k) {}
  int repeat = 1;
  int w = -1, d = 0;
  std::string text;          // literal
  std::vector<Desc> group;   // Group
};

[[noreturn]] void bad_format(std::string_view f) {
  // A malformed format is a programming error, never input driven.
  std::fprintf(stderr, "elastobem: malformed format %.*s\n", static_cast<int>(f.size()), f.data());
  std::abort();
}

int read_int(std::string_view f, std::size_t& i) {
  int v = 0;
  bool any = false;
  while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) {
    v = v * 10 + (f[i] - '0');
    ++i;
    any = true;
  }
  return any ? v : -1;
}

std::vector<Desc> parse_list(std::string_view f, std::size_t& i, bool nested) {
  std::vector<Desc> out;
  while (i < f.size()) {
    char c = f[i];
    if (c == ' ' || c == ',') { ++i; continue; }
    if (c == ')') {
      if (!nested) bad_format(f);
      ++i;
      return out;
    }
    if (c == '\'' || c == '"') {
      char q = c;
      std::string lit;
      ++i;
      for (;;) {
        if (i >= f.size()) bad_format(f);
        if (f[i] == q) {
          if (i + 1 < f.size() && f[i + 1] == q) { lit += q; i += 2; continue; }
          ++i;
          break;
        }
        lit += f[i++];
      }
      Desc d(Desc::Lit);
      d.text = lit;
      out.push_back(d);
      continue;
    }
    if (c == '/') { out.push_back(Desc(Desc::Slash)); ++i; continue; }
    if (c == '$') { out.push_back(Desc(Desc::Dollar)); ++i; continue; }
    int rep = read_int(f, i);
    if (i >= f.size()) bad_format(f);
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(f[i])));
    Desc d(Desc::Lit);
    if (c == '(') {
      ++i;
      d.kind = Desc::Group;
      d.group = parse_list(f, i, true);
      d.repeat = rep < 0 ? 1 : rep;
      out.push_back(d);
      continue;
    }
    if (c == 'X') {
      ++i;
      d.kind = Desc::X;
      d.w = rep < 0 ? 1 : rep;
      out.push_back(d);
      continue;
    }
    if (c == '/') { d.kind = Desc::Slash; d.repeat = rep < 0 ? 1 : rep; ++i; out.push_back(d); continue; }
    ++i;
    d.repeat = rep < 0 ? 1 : rep;
    switch (c) {
      case 'I': d.kind = Desc::I; break;
      case 'F': d.kind = Desc::F; break;
      case 'E': d.kind = Desc::E; break;
      case 'D': d.kind = Desc::D; break;
      case 'A': d.kind = Desc::A; break;
      default: bad_format(f);
    }
    d.w = read_int(f, i);
    if (i < f.size() && f[i] == '.') {
      ++i;
      d.d = read_int(f, i);
      if (d.d < 0) bad_format(f);
    }
    if (d.kind != Desc::A && d.w < 0) bad_format(f);
    out.push_back(d);
  }
  if (nested) bad_format(f);
  return out;
}

std::vector<Desc> parse_format(std::string_view f) {
  std::size_t b = f.find_first_not_of(' ');
  std::size_t e = f.find_last_not_of(' ');
  if (b == std::string_view::npos) return {};
  std::string_view body = f.substr(b, e - b + 1);
  if (body.front() == '(' && body.back() == ')') body = body.substr(1, body.size() - 2);
  std::size_t i = 0;
  return parse_list(body, i, false);
}

struct Writer {
  std::span<const FmtItem> items;
  std::size_t next = 0;
  std::string out;
  std::size_t pending_blanks = 0;  // nX: only written when something follows
  bool dollar = false;
  bool stopped = false;            // items exhausted at a data descriptor

  void emit(const std::string& s) {
    out.append(pending_blanks, ' ');
    pending_blanks = 0;
    out += s;
  }
  void new_record() {
    pending_blanks = 0;
    out += '\n';
  }

  std::string field(const Desc& d, const FmtItem& it) {
    switch (d.kind) {
      case Desc::I:
        if (auto p = std::get_if<int64_t>(&it.v)) return format_I(*p, d.w);
        if (auto p = std::get_if<double>(&it.v)) return format_I(static_cast<int64_t>(*p), d.w);
        return std::string(d.w, '*');
      case Desc::F:
      case Desc::E:
      case Desc::D: {
        double v;
        if (auto p = std::get_if<double>(&it.v)) v = *p;
        else if (auto q = std::get_if<int64_t>(&it.v)) v = static_cast<double>(*q);
        else return std::string(d.w, '*');
        if (d.kind == Desc::F) return format_F(v, d.w, d.d);
        return format_E(v, d.w, d.d, d.kind == Desc::E ? 'E' : 'D');
      }
      case Desc::A:
        if (auto p = std::get_if<std::string_view>(&it.v)) return format_A(*p, d.w);
        return std::string(d.w < 0 ? 0 : d.w, '*');
      default:
        return {};
    }
  }

  // Runs a descriptor list once; returns false when output must stop.
  bool run(const std::vector<Desc>& list) {
    for (const Desc& d : list) {
      switch (d.kind) {
        case Desc::Lit: emit(d.text); break;
        case Desc::X: pending_blanks += static_cast<std::size_t>(d.w); break;
        case Desc::Slash:
          for (int r = 0; r < d.repeat; ++r) new_record();
          break;
        case Desc::Dollar: dollar = true; break;
        case Desc::Group:
          for (int r = 0; r < d.repeat; ++r)
            if (!run(d.group)) return false;
          break;
        default:
          for (int r = 0; r < d.repeat; ++r) {
            if (next >= items.size()) { stopped = true; return false; }
            emit(field(d, items[next++]));
          }
      }
    }
    return true;
  }
};

bool has_data_descriptor(const std::vector<Desc>& list) {
  for (const Desc& d : list) {
    if (d.kind == Desc::I || d.kind == Desc::F || d.kind == Desc::E || d.kind == Desc::D ||
        d.kind == Desc::A)
      return true;
    if (d.kind == Desc::Group && has_data_descriptor(d.group)) return true;
  }
  return false;
}

// Formats are program literals, few and reused: parse each once per thread.
const std::vector<Desc>& parsed_format(std::string_view format) {
  thread_local std::unordered_map<std::string, std::vector<Desc>> cache;
  thread_local std::string key;
  key.assign(format);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, parse_format(format)).first;
  return it->second;
}

}  // namespace

std::string format_records(std::string_view format, std::span<const FmtItem> items,
                           bool* leave_open) {
  const std::vector<Desc>& list = parsed_format(format);
  Writer w;
  w.items = items;
  bool more = w.run(list);
  if (more && w.next < items.size() && has_data_descriptor(list)) {
    // Format reversion: a new record, then the last top-level group (or the
    // whole format) again for the remaining items.
    const std::vector<Desc>* again = &list;
    Desc last_group;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (it->kind == Desc::Group) {
        last_group = *it;
        break;
      }
    std::vector<Desc> tail;
    if (last_group.kind == Desc::Group) {
      tail.push_back(last_group);
      again = &tail;
    }
    while (w.next < items.size()) {
      w.new_record();
      if (!w.run(*again)) break;
    }
  }
  // '$' closing the format keeps the record open even when the items ran out first.
  if (leave_open) *leave_open = w.dollar || (!list.empty() && list.back().kind == Desc::Dollar);
  return w.out;
}

std::string format_records(std::string_view format, std::initializer_list<FmtItem> items,
                           bool* leave_open) {
  return format_records(format, std::span<const FmtItem>(items.begin(), items.size()), leave_open);
}

void fmt_write(int u, std::string_view format, std::span<const FmtItem> items) {
  bool open = false;
  std::string text = format_records(format, items, &open);
  {
    std::lock_guard<std::mutex> lock(statement_mutex());
    unit(u).write_statement(text, open);
  }
  check_written(u);
}

void fmt_write(int u, std::string_view format, std::initializer_list<FmtItem> items) {
  fmt_write(u, format, std::span<const FmtItem>(items.begin(), items.size()));
}

// ---------------------------------------------------------------------------
// List-directed input

ListReader::ListReader(const std::string& path, std::string name) : name_(std::move(name)) {
  std::ifstream in(path, std::ios::binary);
  if (!in) input_error(name_, 0, "cannot open the file (it must exist in the working directory)");
  std::ostringstream ss;
  ss << in.rdbuf();
  data_ = ss.str();
}

ListReader ListReader::from_text(std::string text, std::string name) {
  ListReader r;
  r.name_ = std::move(name);
  r.data_ = std::move(text);
  return r;
}

void ListReader::fail(std::string_view expected) const {
  input_error(name_, line_no_, expected);
}

bool ListReader::next_line() {
  if (next_ >= data_.size()) return false;
  std::size_t e = data_.find('\n', next_);
  if (e == std::string::npos) e = data_.size();
  line_.assign(data_, next_, e - next_);
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  next_ = e + 1;
  pos_ = 0;
  ++line_no_;
  return true;
}

std::size_t ListReader::records_left() const {
  const std::size_t from = std::min(next_, data_.size());
  const std::size_t breaks = static_cast<std::size_t>(std::count(data_.begin() + from, data_.end(), '\n'));
  return breaks + (from < data_.size() && data_.back() != '\n' ? 1 : 0);
}

void ListReader::begin() {
  if (!next_line()) {
    ++line_no_;
    fail("unexpected end of file");
  }
  slash_ = false;
  after_comma_ = true;
  repeat_left_ = 0;
}

void ListReader::end() { pos_ = line_.size(); }

std::string ListReader::read_text(std::size_t width) {
  if (!next_line()) {
    ++line_no_;
    fail("unexpected end of file, expected a title line");
  }
  std::string t = line_.substr(0, std::min(width, line_.size()));
  t.resize(width, ' ');
  pos_ = line_.size();
  return t;
}

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// An offending token as messages show it: in double quotes, at most its first
// 40 characters, every byte outside printable ASCII (and the backslash) escaped,
// so that a stray binary or terminal-control sequence reaches the screen inert.
std::string quoted(std::string_view t) {
  constexpr std::size_t kShown = 40;
  std::string q = "\"";
  for (std::size_t i = 0; i < t.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '\\') {
      q += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      q += buf;
    } else {
      q += static_cast<char>(c);
    }
  }
  q += '"';
  if (t.size() > kShown) q += " (" + std::to_string(t.size()) + " characters)";
  return q;
}
}  // namespace

bool ListReader::next_value(std::string& tok, std::string_view what) {
  if (slash_) return false;
  if (repeat_left_ > 0) {
    --repeat_left_;
    if (repeat_null_) return false;
    tok = repeat_tok_;
    return true;
  }
  for (;;) {
    while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
    if (pos_ >= line_.size()) {
      if (!next_line()) {
        ++line_no_;
        fail("unexpected end of file, expected " + std::string(what));
      }
      continue;
    }
    char c = line_[pos_];
    if (c == ',') {
      ++pos_;
      if (after_comma_) return false;  // nothing between two commas: a null value
      after_comma_ = true;
      continue;
    }
    if (c == '/') {
      slash_ = true;
      return false;
    }
    std::size_t b = pos_;
    while (pos_ < line_.size() && !is_blank(line_[pos_]) && line_[pos_] != ',' &&
           line_[pos_] != '/')
      ++pos_;
    std::string t = line_.substr(b, pos_ - b);
    // A value ends at its separator: a following comma belongs to it, so only
    // a second comma makes a null value.
    std::size_t p = pos_;
    while (p < line_.size() && is_blank(line_[p])) ++p;
    after_comma_ = p < line_.size() && line_[p] == ',';
    if (after_comma_) pos_ = p + 1;
    auto star = t.find('*');
    if (star != std::string::npos) {
      std::string r = t.substr(0, star);
      bool digits = !r.empty();
      for (char ch : r) digits = digits && std::isdigit(static_cast<unsigned char>(ch));
      long long count = digits && r.size() < 18 ? std::atoll(r.c_str()) : 0;
      if (count < 1) fail("expected a repeat count before '*', found " + quoted(t));
      std::string v = t.substr(star + 1);
      repeat_null_ = v.empty();
      repeat_tok_ = v;
      repeat_left_ = count - 1;
      if (repeat_null_) return false;
      tok = v;
      return true;
    }
    tok = t;
    return true;
  }
}

void ListReader::item(int64_t& v) {
  std::string t;
  if (!next_value(t, "an integer")) return;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool ok = i < t.size();
  for (std::size_t k = i; k < t.size(); ++k) ok = ok && std::isdigit(static_cast<unsigned char>(t[k]));
  if (ok) {
    errno = 0;
    char* endp = nullptr;
    long long x = std::strtoll(t.c_str(), &endp, 10);
    if (errno == ERANGE) ok = false;
    else v = static_cast<int64_t>(x);
  }
  if (!ok) fail("expected an integer, found " + quoted(t));
}

void ListReader::item(double& v) {
  std::string t;
  if (!next_value(t, "a real number")) return;
  std::string s = t;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string rest = s.substr(i);
  for (auto& ch : rest) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Only finite numbers: NaN or an infinity, spelled out or reached by an
  // exponent beyond the range of a double, would be carried into every result.
  bool ok = false;
  {
    // mantissa: digits [. digits] | . digits; exponent: (e|d)[sign]digits
    std::size_t k = i, nd = 0;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, ++nd;
    if (k < s.size() && s[k] == '.') {
      ++k;
      while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, ++nd;
    }
    ok = nd > 0;
    if (ok && k < s.size()) {
      char e = static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
      if (e == 'e' || e == 'd') {
        s[k] = 'e';
        ++k;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        std::size_t ne = 0;
        while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, ++ne;
        ok = ne > 0 && k == s.size();
      } else {
        ok = false;
      }
    }
  }
  if (!ok && (rest == "nan" || rest == "inf" || rest == "infinity"))
    fail("expected a finite real number, found " + quoted(t));
  if (!ok) fail("expected a real number, found " + quoted(t));
  const double x = std::strtod(s.c_str(), nullptr);
  if (!std::isfinite(x)) fail("expected a finite real number, found " + quoted(t) + " (beyond the range of a double)");
  v = x;
}

}  // namespace elastobem
