#pragma once
// Cuts a child's output stream into UTF-8 lines, each with its terminator.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace facilities::process {

enum class Piece {
  text,     // a whole line with its "\n", a piece of a long line, or the end of a line whose rest was lost
  invalid,  // a line that was not UTF-8: the text says so, the line is dropped
};

class LineSplitter {
 public:
  using Emit = std::function<void(Piece kind, std::string text)>;

  // A line longer than `piece_limit` goes out in pieces cut between characters, so memory stays bounded.
  // A line that is not UTF-8 is reported as `invalid_text` and dropped.
  explicit LineSplitter(std::string invalid_text, std::size_t piece_limit = std::size_t{1} << 20);
  // A line that is not UTF-8 goes out as text, each invalid byte replaced by U+FFFD.
  static LineSplitter replacing(std::size_t piece_limit = std::size_t{1} << 20);

  void feed(std::string_view bytes, const Emit& emit);
  // The stream ended: a last line without "\n" goes out as it is.
  void finish(const Emit& emit);

 private:
  void end_line(const Emit& emit);
  void emit_piece(const Emit& emit);

  LineSplitter(std::size_t piece_limit, std::optional<std::string> invalid_text);

  std::optional<std::string> invalid_text_;  // none: invalid bytes are replaced
  std::size_t piece_limit_;
  std::string pending_;
  bool pieces_sent_ = false;  // part of the current line already went out
  bool dropping_ = false;     // the current line was invalid: skip to its end
};

bool is_utf8(std::string_view bytes);
// The bytes with every byte that is not part of a UTF-8 character replaced by U+FFFD; NUL stays.
std::string with_replacements(std::string_view bytes);

}  // namespace facilities::process
