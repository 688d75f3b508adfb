/*
 * Cuts a byte stream into lines for the caller's emit callback. Bad UTF-8 is either replaced or,
 * when an invalid text is set, reported by that text in place of the line. feed() gathers bytes in
 * pending_ up to a newline, end_line() sends the line and resets the state, and emit_piece() sends
 * a long unfinished line early. The caller ends with finish(), or an unterminated last line stays
 * in pending_.
 */
#include "facilities/process/line_splitter.hpp"

#include <glib.h>

#include <cstring>

namespace facilities::process {

bool is_utf8(std::string_view bytes) {
  // GLib refuses NUL inside a counted buffer, but NUL is a valid character: validate around it.
  while (!bytes.empty()) {
    const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
    std::size_t length = nul ? static_cast<const char*>(nul) - bytes.data() : bytes.size();
    if (length > 0 && !g_utf8_validate_len(bytes.data(), length, nullptr)) return false;
    bytes.remove_prefix(nul ? length + 1 : length);
  }
  return true;
}

std::string with_replacements(std::string_view bytes) {
  std::string out;
  while (true) {
    const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
    std::size_t length = nul ? static_cast<const char*>(nul) - bytes.data() : bytes.size();
    if (length > 0) {
      // GLib returns a NUL-terminated copy, so appending it as a C string loses nothing: the span
      // holds no NUL of its own.
      g_autofree gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(length));
      out += valid;
    }
    if (!nul) return out;
    out += '\0';
    bytes.remove_prefix(length + 1);
  }
}

namespace {

// Length of the longest prefix that does not end inside a multi-byte character.
std::size_t character_boundary(const std::string& text) {
  // Looks back at most four bytes for the lead byte of the last character. The bytes 61 C3 give 1,
  // because C3 starts a two-byte character with one byte present; 61 C3 A9 give 3. A malformed
  // lead counts as complete, so the later UTF-8 check sees it.
  std::size_t size = text.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
    return back < length ? size - back : size;
  }
  return size;
}

}  // namespace

LineSplitter::LineSplitter(std::string invalid_text, std::size_t piece_limit)
    : LineSplitter(piece_limit, std::optional<std::string>(std::move(invalid_text))) {}

// An empty invalid_text selects replacement. The limit is at least 1, so the empty pending_ of a
// dropped line never reaches it.
LineSplitter::LineSplitter(std::size_t piece_limit, std::optional<std::string> invalid_text)
    : invalid_text_(std::move(invalid_text)), piece_limit_(piece_limit ? piece_limit : 1) {}

LineSplitter LineSplitter::replacing(std::size_t piece_limit) { return LineSplitter(piece_limit, std::nullopt); }

void LineSplitter::feed(std::string_view bytes, const Emit& emit) {
  while (!bytes.empty()) {
    const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
    if (!newline) {
      if (!dropping_) pending_.append(bytes);
      // The limit decides when to send, not how much: with a limit of 4, "abcdef" goes out as one
      // piece and a later "g\n" ends the line.
      if (pending_.size() >= piece_limit_) emit_piece(emit);
      return;
    }
    std::size_t length = static_cast<const char*>(newline) - bytes.data() + 1;
    if (!dropping_) pending_.append(bytes.substr(0, length));
    bytes.remove_prefix(length);
    end_line(emit);
  }
}

void LineSplitter::finish(const Emit& emit) {
  // A dropped line has nothing pending but still needs its end, which also clears dropping_.
  if (!pending_.empty() || dropping_) end_line(emit);
}

void LineSplitter::end_line(const Emit& emit) {
  if (!dropping_ && is_utf8(pending_)) {
    emit(Piece::text, std::move(pending_));
  } else if (!invalid_text_) {
    emit(Piece::text, with_replacements(pending_));
  } else {
    // A dropped line was already reported by emit_piece(), so it is not reported twice.
    if (!dropping_) emit(Piece::invalid, *invalid_text_);
    // The reader already holds the start of this line: end it there, so the next line stays whole.
    if (pieces_sent_) emit(Piece::text, "\n");
  }
  pending_.clear();
  pieces_sent_ = false;
  dropping_ = false;
}

void LineSplitter::emit_piece(const Emit& emit) {
  std::size_t cut = character_boundary(pending_);
  // So far there is just the start of one character; wait for its remaining bytes.
  if (cut == 0) return;
  std::string_view piece = std::string_view(pending_).substr(0, cut);
  if (!invalid_text_) {
    emit(Piece::text, with_replacements(piece));
    // The piece is a view into pending_, so it must be sent before this erase. The bytes of a
    // split character stay for the next piece.
    pending_.erase(0, cut);
    pieces_sent_ = true;
    return;
  }
  if (!is_utf8(piece)) {
    emit(Piece::invalid, *invalid_text_);
    pending_.clear();
    // One report covers the whole line: feed() discards the rest up to the newline.
    dropping_ = true;
    return;
  }
  emit(Piece::text, std::string(piece));
  pending_.erase(0, cut);
  pieces_sent_ = true;
}

}  // namespace facilities::process
