#include "trace/ReportText.h"

#include <charconv>
#include <cmath>

#include "base/Text.h"
#include "trace/HopAnalysis.h"

namespace Trace {

namespace {

// mtr follows at most 255 hops; a table longer than this is not a
// report of ours, and reading stops there with the rows read so far.
constexpr size_t kMaxHops = 256;

constexpr std::string_view kHeadingHost = "Host";
constexpr std::string_view kHeadingLoss = "Loss%";
constexpr std::string_view kHeadingSnt = "Snt";

// The lines of a text, split at LF with a CR before it dropped: no copy of the text.
class Lines {
 public:
  explicit Lines(std::string_view text) : m_text(text) {}
  bool Next(std::string_view& line) {
    if (m_pos > m_text.size()) return false;
    size_t end = m_text.find('\n', m_pos);
    if (end == std::string_view::npos) {
      end = m_text.size();
      // A text ending in a break has no empty line after it.
      if (m_pos == end) {
        m_pos = end + 1;
        return false;
      }
    }
    line = m_text.substr(m_pos, end - m_pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    m_pos = end + 1;
    return true;
  }

 private:
  std::string_view m_text;
  size_t m_pos = 0;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The last blank-separated word of text; text keeps what stands before it.
std::string_view CutLastWord(std::string_view& text) {
  text = TrimBlanks(text);
  const size_t blank = text.rfind(' ');
  const std::string_view word = blank == std::string_view::npos ? text : text.substr(blank + 1);
  text = blank == std::string_view::npos ? std::string_view() : text.substr(0, blank);
  return word;
}

template <typename T>
bool Number(std::string_view text, T& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// The heading row: blanks, "Host", blanks, "Loss%", blanks, "Snt", blanks.
bool IsHeading(std::string_view line) {
  std::string_view rest = line;
  if (CutLastWord(rest) != kHeadingSnt) return false;
  if (CutLastWord(rest) != kHeadingLoss) return false;
  if (CutLastWord(rest) != kHeadingHost) return false;
  return TrimBlanks(rest).empty() && StartsWith(line, "     ");
}

std::optional<ReportHopRow> ReadRow(std::string_view line) {
  ReportHopRow row;
  if (StartsWith(line, RedSpan)) {
    if (!EndsWith(line, SpanEnd)) return std::nullopt;
    line.remove_prefix(std::string_view(RedSpan).size());
    line.remove_suffix(std::string_view(SpanEnd).size());
    row.IsProblem = true;
  }
  // From the right: the probe count, then the loss with its percent sign.
  std::string_view rest = line;
  if (!Number(CutLastWord(rest), row.Snt)) return std::nullopt;
  std::string_view loss = CutLastWord(rest);
  if (!EndsWith(loss, "%")) return std::nullopt;
  loss.remove_suffix(1);
  if (!Number(loss, row.Loss)) return std::nullopt;
  // From the left: the hop number, then the host column.
  rest = TrimBlanks(rest);
  // An empty host leaves the hop number alone.
  const size_t blank = rest.find(' ');
  if (!Number(rest.substr(0, blank), row.Count)) return std::nullopt;
  if (blank != std::string_view::npos) row.Host = std::string(TrimBlanks(rest.substr(blank + 1)));
  return row;
}

// The two thresholds of a criterion caption such as "Высокие ( Loss >= 1..4 % )".
void ReadCriteria(std::string_view criteria, ReportTextFields& fields) {
  constexpr std::string_view kMark = "Loss >=";
  const size_t mark = criteria.find(kMark);
  if (mark == std::string_view::npos) return;
  std::string_view rest = TrimBlanks(criteria.substr(mark + kMark.size()));
  const size_t dots = rest.find("..");
  if (dots == std::string_view::npos) return;
  size_t highEnd = dots + 2;
  while (highEnd < rest.size() &&
         (rest[highEnd] == '.' || (rest[highEnd] >= '0' && rest[highEnd] <= '9')))
    ++highEnd;
  float low = 0, high = 0;
  if (!Number(rest.substr(0, dots), low) ||
      !Number(rest.substr(dots + 2, highEnd - dots - 2), high))
    return;
  if (!std::isfinite(low) || !std::isfinite(high)) return;
  fields.LossLow = low;
  fields.LossHigh = high;
}

// Takes the value of a header line when the line carries the label and the field is
// still unset; true when the line was a header line.
bool TakeLabel(std::string_view line, std::string_view label, std::string& field, bool& seen) {
  if (!StartsWith(line, label)) return false;
  if (!seen) field = std::string(line.substr(label.size()));
  seen = true;
  return true;
}

}  // namespace

std::string HopTableHeading(size_t hostWidth) {
  const std::string heading(kHeadingHost);
  return Base::Format("%4s ", "") +
         Base::Format("%-*s ", static_cast<int>(hostWidth), heading.c_str()) +
         Base::Format("%8s ", std::string(kHeadingLoss).c_str()) +
         Base::Format("%6s ", std::string(kHeadingSnt).c_str());
}

std::string HopTableCells(const std::string& host, float loss, int snt, size_t hostWidth) {
  return Base::Format("%-*s ", static_cast<int>(hostWidth), host.c_str()) +
         Base::Format("%7.1f%% ", static_cast<double>(loss)) + Base::Format("%6d ", snt);
}

std::string HopTableRow(int count, const std::string& cells, bool problem) {
  const std::string row = Base::Format("%4d ", count) + cells;
  return problem ? RedSpan + row + SpanEnd : row;
}

ReportTextFields ReadReportText(std::string_view text) {
  ReportTextFields fields;
  try {
    Lines lines(text);
    std::string_view line;
    // The header: every line before the table's heading.
    bool publicIP = false, cidr = false, firstIP = false, lastIP = false, name = false,
         target = false, date = false, criteria = false, version = false, force = false;
    std::string forceText;
    bool heading = false;
    while (!heading && lines.Next(line)) {
      if (TakeLabel(line, HeaderLabel::PublicIP, fields.PublicIP, publicIP) ||
          TakeLabel(line, HeaderLabel::SourceCidr, fields.SourceCidr, cidr) ||
          TakeLabel(line, HeaderLabel::SourceFirstIP, fields.SourceFirstIP, firstIP) ||
          TakeLabel(line, HeaderLabel::SourceLastIP, fields.SourceLastIP, lastIP) ||
          TakeLabel(line, HeaderLabel::SourceName, fields.SourceName, name) ||
          TakeLabel(line, HeaderLabel::Target, fields.Target, target) ||
          TakeLabel(line, HeaderLabel::TraceDate, fields.TraceDate, date) ||
          TakeLabel(line, HeaderLabel::Criteria, fields.Criteria, criteria) ||
          TakeLabel(line, HeaderLabel::ClientVersion, fields.ClientVersion, version) ||
          TakeLabel(line, HeaderLabel::ForceSendReport, forceText, force))
        continue;
      heading = IsHeading(line);
    }
    if (criteria) ReadCriteria(fields.Criteria, fields);
    if (force && forceText == HeaderLabel::On) fields.ForceSendReport = true;
    if (force && forceText == HeaderLabel::Off) fields.ForceSendReport = false;

    // The table: rows up to the first line that is not one.
    while (heading && fields.Hops.size() < kMaxHops && lines.Next(line)) {
      std::optional<ReportHopRow> row = ReadRow(line);
      if (!row) break;
      if (row->IsProblem && fields.FirstProblemIndex < 0)
        fields.FirstProblemIndex = static_cast<int>(fields.Hops.size());
      fields.Hops.push_back(std::move(*row));
    }

    fields.Parsed = target && !fields.Hops.empty();
    if (fields.FirstProblemIndex >= 0 && fields.LossLow) {
      const float lastLoss = fields.Hops.back().Loss;
      fields.LossStopsAtHop = !std::isnan(lastLoss) && lastLoss < *fields.LossLow;
    }
  } catch (...) {
    // Only allocation can fail; what was read so far stands.
  }
  return fields;
}

}  // namespace Trace
