#include "plan/channel_map.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "common/text_encoding.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kLargestMapBytes = std::size_t{16} << 20;
// A text shown in an error line is cut after this many bytes.
constexpr std::size_t kShownTextBytes = 40;

enum class Column { kChannel, kLabel, kUnit, kGain, kOffset };

struct ColumnName {
  Column column;
  const char* name;
};

const ColumnName kColumns[] = {{Column::kChannel, "channel"},
                               {Column::kLabel, "label"},
                               {Column::kUnit, "unit"},
                               {Column::kGain, "gain"},
                               {Column::kOffset, "offset"}};

// One record of the file: its fields, and the line it begins on.
struct Record {
  std::size_t line = 0;
  std::vector<std::string> fields;
};

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Steps over the line break at `*position` (CRLF, LF or CR), counting it.
void pass_line_end(std::string_view text, std::size_t* position, std::size_t* line) {
  if (text[*position] == '\r' && *position + 1 < text.size() &&
      text[*position + 1] == '\n')
    ++*position;
  ++*position;
  ++*line;
}

// `text` for an error line: quoted, a control character as \n, \r, \t or
// \xNN so that the line stays one line, and cut, where a character ends,
// after kShownTextBytes.
std::string shown(std::string_view text) {
  static const char kHexDigits[] = "0123456789abcdef";
  std::string kept(text.substr(0, kShownTextBytes));
  if (kept.size() < text.size()) {
    const std::optional<std::size_t> whole = utf8_length_of_cut_text(kept);
    kept.resize(whole.value_or(kept.size()));
  }
  std::string quoted = "\"";
  for (const char c : kept) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      quoted += "\\x";
      quoted += kHexDigits[byte >> 4];
      quoted += kHexDigits[byte & 0xF];
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  if (kept.size() < text.size()) quoted += "...";
  return quoted;
}

// Splits `text` into records as CSV readers do: a field in double quotes
// may hold commas, line breaks and doubled quotes; a quote inside a field
// that does not begin with one is a quote; text after a closing quote goes
// on the field. Blanks around a field are dropped, those inside its quotes
// kept. A blank line is no record. Sets `unclosed_line` to the line
// of a quoted field that is never closed.
std::vector<Record> split_records(std::string_view text, std::size_t* unclosed_line) {
  std::vector<Record> records;
  std::size_t position = 0;
  std::size_t line = 1;
  while (position < text.size()) {
    Record record;
    record.line = line;
    bool quoted_field = false;
    for (;;) {
      std::string field;
      while (position < text.size() && is_blank(text[position])) ++position;
      bool quoted = false;
      if (position < text.size() && text[position] == '"') {
        quoted = true;
        const std::size_t opening_line = line;
        ++position;
        for (;;) {
          if (position == text.size()) {
            *unclosed_line = opening_line;
            return {};
          }
          const char c = text[position];
          if (c == '"') {
            if (position + 1 < text.size() && text[position + 1] == '"') {
              field += '"';
              position += 2;
              continue;
            }
            ++position;
            break;
          }
          if (is_line_end(c)) {
            const std::size_t start = position;
            pass_line_end(text, &position, &line);
            field.append(text.substr(start, position - start));
            continue;
          }
          field += c;
          ++position;
        }
      }
      const std::size_t field_end =
          std::min(text.find_first_of(",\r\n", position), text.size());
      const std::string_view rest = text.substr(position, field_end - position);
      field.append(rest.substr(0, rest.find_last_not_of(" \t") + 1));
      position = field_end;
      quoted_field = quoted_field || quoted;
      record.fields.push_back(std::move(field));
      if (position < text.size() && text[position] == ',') {
        ++position;
        continue;
      }
      if (position < text.size()) pass_line_end(text, &position, &line);
      break;
    }
    const bool blank =
        record.fields.size() == 1 && record.fields[0].empty() && !quoted_field;
    if (!blank) records.push_back(std::move(record));
  }
  return records;
}

// The line of the first byte of `text` that is not UTF-8; 0 when all is.
std::size_t first_line_not_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return 0;
  // No byte of a character of several bytes is a line break, so each line
  // is UTF-8 or not on its own.
  std::size_t line = 1;
  std::size_t start = 0;
  for (std::size_t position = 0; position <= text.size();) {
    if (position == text.size() || is_line_end(text[position])) {
      if (!is_valid_utf8(text.substr(start, position - start))) return line;
      if (position == text.size()) break;
      pass_line_end(text, &position, &line);
      start = position;
    } else {
      ++position;
    }
  }
  return line;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<std::uint32_t> parse_channel_number(std::string_view text) {
  const std::string_view digits = trimmed(text);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint32_t number = 0;
  for (const char digit : digits) {
    number = number * 10 + static_cast<std::uint32_t>(digit - '0');
    if (number > kMostChannelNumber) return std::nullopt;
  }
  if (number < 1) return std::nullopt;
  return number;
}

// The columns of the header record, in its order; sets `error` for a name
// that is no column, or one named twice, or no "channel" column.
std::vector<Column> header_columns(const Record& header, std::string* error) {
  std::vector<Column> columns;
  for (const std::string& name : header.fields) {
    const auto* const known =
        std::find_if(std::begin(kColumns), std::end(kColumns),
                     [&](const ColumnName& c) { return name == c.name; });
    if (known == std::end(kColumns)) {
      *error = "unknown column " + shown(name) + " (channel, label, unit, gain, offset)";
      return {};
    }
    if (std::find(columns.begin(), columns.end(), known->column) != columns.end()) {
      *error = "column " + shown(name) + " twice";
      return {};
    }
    columns.push_back(known->column);
  }
  if (std::find(columns.begin(), columns.end(), Column::kChannel) == columns.end())
    *error = "no column \"channel\" (the recording's channel, from 1)";
  return columns;
}

// The row that `record` gives under `columns`; sets `error` for a field
// that is wrong.
ChannelMapRow row_of(const Record& record, const std::vector<Column>& columns,
                     std::string* error) {
  ChannelMapRow row;
  row.line = record.line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string& field = record.fields[i];
    switch (columns[i]) {
      case Column::kChannel: {
        const std::optional<std::uint32_t> channel = parse_channel_number(field);
        if (!channel) {
          *error = "channel " + shown(field) + " is not a whole number from 1 to 65535";
          return row;
        }
        row.channel = *channel;
        break;
      }
      case Column::kLabel:
        if (!field.empty()) row.label = field;
        break;
      case Column::kUnit:
        if (!field.empty()) row.unit = field;
        break;
      case Column::kGain:
        if (!field.empty()) {
          row.gain = parse_finite_number(field);
          if (!row.gain || *row.gain == 0) {
            *error = "gain " + shown(field) + " is not a finite number other than 0";
            return row;
          }
        }
        break;
      case Column::kOffset:
        if (!field.empty()) {
          row.offset = parse_finite_number(field);
          if (!row.offset) {
            *error = "offset " + shown(field) + " is not a finite number";
            return row;
          }
        }
        break;
    }
  }
  return row;
}

ChannelMapParse failed(const std::string& file_name, std::size_t line,
                       const std::string& what) {
  ChannelMapParse parse;
  parse.error = file_name + ", line " + std::to_string(line) + ": " + what;
  return parse;
}

}  // namespace

std::optional<double> parse_finite_number(std::string_view text) {
  std::string_view number = trimmed(text);
  // from_chars takes a minus sign and no plus sign.
  if (!number.empty() && number[0] == '+') {
    number.remove_prefix(1);
    if (!number.empty() && number[0] == '-') return std::nullopt;
  }
  if (number.empty()) return std::nullopt;
  double value = 0;
  const char* end = number.data() + number.size();
  const std::from_chars_result result = std::from_chars(number.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

bool channel_map_given(const ChannelMap& map) {
  return !map.file_name.empty() || map.unit || map.gain || map.offset;
}

ChannelInfo channel_info_of(const ChannelMap& map, std::uint32_t channel) {
  ChannelInfo info;
  info.channel = channel;
  info.label = "ch " + std::to_string(channel);
  if (map.unit) info.unit = *map.unit;
  if (map.gain) info.gain = *map.gain;
  if (map.offset) info.offset = *map.offset;
  // The rows are in the order of their channels.
  const auto row = std::lower_bound(
      map.rows.begin(), map.rows.end(), channel,
      [](const ChannelMapRow& r, std::uint32_t wanted) { return r.channel < wanted; });
  if (row == map.rows.end() || row->channel != channel) return info;
  if (row->label) info.label = *row->label;
  if (row->unit) info.unit = *row->unit;
  if (row->gain) info.gain = *row->gain;
  if (row->offset) info.offset = *row->offset;
  return info;
}

ChannelMapParse parse_channel_map(std::string_view text, const std::string& file_name) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  if (const std::size_t line = first_line_not_utf8(text))
    return failed(file_name, line, "not UTF-8");

  std::size_t unclosed_line = 0;
  const std::vector<Record> records = split_records(text, &unclosed_line);
  if (unclosed_line > 0)
    return failed(file_name, unclosed_line, "a quoted field is not closed");
  if (records.empty())
    return failed(file_name, 1, "no header row (channel, label, unit, gain, offset)");
  std::string error;
  const std::vector<Column> columns = header_columns(records.front(), &error);
  if (!error.empty()) return failed(file_name, records.front().line, error);

  ChannelMapParse parse;
  std::unordered_map<std::uint32_t, std::size_t> first_lines;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const Record& record = records[r];
    if (record.fields.size() != columns.size())
      return failed(file_name, record.line,
                    std::to_string(record.fields.size()) +
                        " fields where the header has " + std::to_string(columns.size()));
    ChannelMapRow row = row_of(record, columns, &error);
    if (!error.empty()) return failed(file_name, record.line, error);
    const auto [first, inserted] = first_lines.emplace(row.channel, record.line);
    if (!inserted)
      return failed(file_name, record.line,
                    "channel " + std::to_string(row.channel) +
                        " is listed twice (first on line " +
                        std::to_string(first->second) + ")");
    parse.rows.push_back(std::move(row));
  }
  std::sort(parse.rows.begin(), parse.rows.end(),
            [](const ChannelMapRow& a, const ChannelMapRow& b) {
              return a.channel < b.channel;
            });
  return parse;
}

ChannelMapParse read_channel_map(const char* name) {
  ChannelMapParse parse;
  const std::string cannot_read = std::string("Cannot read channel map ") + name;
  std::FILE* file = open_for_reading(name);
  if (file == nullptr) {
    parse.error = cannot_read;
    return parse;
  }
  std::string text;
  char chunk[65536];
  std::size_t count = 0;
  while (text.size() <= kLargestMapBytes &&
         (count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    text.append(chunk, count);
  const bool read = !std::ferror(file);
  std::fclose(file);
  if (!read) {
    parse.error = cannot_read;
    return parse;
  }
  if (text.size() > kLargestMapBytes) {
    parse.error = cannot_read + ": larger than 16 MiB";
    return parse;
  }
  return parse_channel_map(text, name);
}
