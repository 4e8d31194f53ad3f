#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text conversions and names that the Win32 platform code needs. They are pure and portable,
// so that the tests of every platform check them.
namespace corvel::platform {

// UTF-16 `text` as WTF-8: UTF-8 for every well-formed part, and each lone surrogate as the
// three bytes that UTF-8 would give its code point. The result is valid UTF-8 exactly when
// `text` is valid UTF-16.
[[nodiscard]] std::string wtf8_from_utf16(std::u16string_view text);

// WTF-8 (and so UTF-8) `text` as UTF-16, lone surrogates included; nothing when `text` holds
// a byte sequence that is not WTF-8.
[[nodiscard]] std::optional<std::u16string> utf16_from_wtf8(std::string_view text);

// Whether `pipe_name` (as GetFileInformationByHandleEx names a pipe, with a leading
// backslash) is the master side of an MSYS or Cygwin pseudo-terminal that a program reads
// its input from, such as "\msys-1888ae32e00d56aa-pty0-from-master".
[[nodiscard]] bool is_pty_input_pipe_name(std::string_view pipe_name);

}  // namespace corvel::platform
