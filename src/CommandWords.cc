#include "CommandWords.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mivo {

namespace {

struct LongMatch {
  const struct option* row = nullptr;  ///< null: no option of that name
  std::vector<std::string> rivals;     ///< two or more: the name is ambiguous
};

// getopt_long's rule: an exact name wins, else a unique prefix; prefixes of
// rows that getopt cannot tell apart (same argument and value) count once.
LongMatch MatchLong(const std::string& name, const std::vector<struct option>& longs) {
  LongMatch match;
  for (const struct option& row : longs) {
    if (row.name == nullptr) break;
    const std::string candidate = row.name;
    if (candidate == name) return {&row, {}};
    if (candidate.compare(0, name.size(), name) != 0) continue;
    if (match.row != nullptr && (match.row->has_arg != row.has_arg || match.row->val != row.val)) {
      if (match.rivals.empty()) match.rivals.push_back(std::string("--") + match.row->name);
      match.rivals.push_back("--" + candidate);
    }
    if (match.row == nullptr) match.row = &row;
  }
  return match;
}

// no_argument, required_argument or optional_argument of `letter`; -1 when
// `shorts` lacks it.
int ShortArgument(char letter, const char* shorts) {
  if (letter == ':') return -1;
  const char* at = std::strchr(shorts, letter);
  if (at == nullptr) return -1;
  if (at[1] != ':') return no_argument;
  return at[2] == ':' ? optional_argument : required_argument;
}

std::string Suggestion(const std::string& nearest) {
  return nearest.empty() ? ". See mivo --help for the options." : ". Did you mean " + nearest + "?";
}

std::vector<std::string> LongSpellings(const std::vector<struct option>& longs) {
  std::vector<std::string> spellings;
  for (const struct option& row : longs) {
    if (row.name == nullptr) break;
    spellings.push_back(std::string("--") + row.name);
  }
  return spellings;
}

// The reader's place in the words: the index of the next one, and the option
// just read if it takes an optional value it was not given.
struct Reader {
  const std::vector<std::string>& words;
  const std::vector<struct option>& longs;
  const char* shorts;
  size_t next = 0;
  std::string bare_optional;  ///< e.g. "--sweep"; "" when the last word was no such option
  std::string attached_form;  ///< how that option takes its value, e.g. "--sweep="
  bool stop = false;          ///< -v or -I: nothing after it is read
};

std::string ReadLong(Reader& reader, const std::string& word) {
  const size_t equals = word.find('=');
  const std::string name =
      word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  const LongMatch match = MatchLong(name, reader.longs);
  if (match.row == nullptr)
    return "Unsupported argument: " + word.substr(0, equals) +
           Suggestion(NearestSpelling(word.substr(0, equals), LongSpellings(reader.longs)));
  if (!match.rivals.empty()) {
    std::string list;
    for (const std::string& rival : match.rivals) list += (list.empty() ? "" : ", ") + rival;
    return "Unsupported argument: --" + name + " is ambiguous: " + list + ".";
  }
  const std::string full = std::string("--") + match.row->name;
  if (match.row->val == 'v' || match.row->val == 'I') reader.stop = true;
  if (match.row->has_arg == no_argument && equals != std::string::npos)
    return "Unsupported argument: " + word + ": " + full + " takes no value.";
  if (match.row->has_arg == required_argument && equals == std::string::npos) {
    if (reader.next >= reader.words.size()) return "Missing value: " + full + " needs a value.";
    ++reader.next;
  }
  if (match.row->has_arg == optional_argument && equals == std::string::npos) {
    reader.bare_optional = full;
    reader.attached_form = full + "=";
  }
  return "";
}

std::string ReadShorts(Reader& reader, const std::string& word) {
  for (size_t i = 1; i < word.size(); ++i) {
    const char letter = word[i];
    const int argument = ShortArgument(letter, reader.shorts);
    if (argument < 0) {
      // A letter in the other case is the likely slip; every other letter is one edit away.
      const char other = std::isupper(static_cast<unsigned char>(letter))
                             ? static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))
                             : static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
      const bool near = ShortArgument(other, reader.shorts) >= 0;
      return std::string("Unsupported argument: -") + letter +
             Suggestion(near ? std::string("-") + other : "");
    }
    if (letter == 'v' || letter == 'I') {
      reader.stop = true;
      return "";
    }
    if (argument == no_argument) continue;
    const bool attached = i + 1 < word.size();
    if (argument == required_argument && !attached) {
      if (reader.next >= reader.words.size())
        return std::string("Missing value: -") + letter + " needs a value.";
      ++reader.next;
    }
    if (argument == optional_argument && !attached) {
      reader.bare_optional = std::string("-") + letter;
      reader.attached_form = reader.bare_optional;
    }
    return "";
  }
  return "";
}

}  // namespace

std::string CommandWordsProblem(const std::vector<std::string>& words,
                                const std::vector<struct option>& longs, const char* shorts) {
  Reader reader{words, longs, shorts, 0, "", "", false};
  while (reader.next < words.size() && !reader.stop) {
    const std::string word = words[reader.next++];
    const std::string optional = reader.bare_optional;
    const std::string attached = reader.attached_form;
    reader.bare_optional.clear();
    if (word == "--") return "";
    std::string problem;
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
      problem = ReadLong(reader, word);
    } else if (word.size() > 1 && word[0] == '-') {
      problem = ReadShorts(reader, word);
    } else if (!optional.empty()) {
      problem = "Unexpected word '" + word + "' after " + optional +
                ": its value is written attached, as " + attached + word + ".";
    } else {
      problem = "Unexpected word '" + word + "': mivo reads only options and their values.";
    }
    if (!problem.empty()) return problem;
  }
  return "";
}

std::string NearestSpelling(const std::string& word, const std::vector<std::string>& candidates) {
  auto plain = [](std::string text) {
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
  };
  const std::string from = plain(word);
  std::string best;
  size_t best_distance = std::max<size_t>(1, from.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    const std::string to = plain(candidate);
    // One row of the edit-distance table at a time.
    std::vector<size_t> row(to.size() + 1);
    for (size_t j = 0; j <= to.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= from.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= to.size(); ++j) {
        const size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] != to[j - 1])});
        diagonal = above;
      }
    }
    if (row[to.size()] < best_distance) {
      best_distance = row[to.size()];
      best = candidate;
    }
  }
  return best;
}

}  // namespace mivo
