/*
 * Splits TRE pattern text into tokens, either as bytes or as 32-bit characters, following the same
 * rules TRE's parser uses, and converts pattern bytes into the characters TRE sees in the current
 * locale. next_token picks a reader by the first unit: escapes, brackets, bounds, "(?" extensions,
 * or a single-unit token. Each reader returns a Token whose end is the index just past it and
 * whose refused flag marks text TRE rejects. tre_characters decodes with mbrtowc and lets ASCII
 * skip decoding once a per-thread check allows it. tre_shape uses that decoding to build a byte
 * string with one byte per character.
 */
#include "tre_syntax.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <type_traits>

namespace brindlecap::shell {

namespace {

template <typename Unit>
using Text = std::basic_string_view<Unit>;

// TRE reads one character past the end in places; it finds its NUL there.
template <typename Unit>
std::uint32_t at(Text<Unit> text, std::size_t i) {
    // Because reads past the end give 0, lookahead such as at(text, i + 2) needs no separate size
    // check.
    if (i >= text.size()) return 0;
    // Bytes go through unsigned char so that 0xE9 yields 233 rather than a sign-extended value.
    if constexpr (std::is_same_v<Unit, char>)
        return static_cast<unsigned char>(text[i]);
    else
        return static_cast<std::uint32_t>(text[i]);
}

template <typename Unit>
std::size_t find(Text<Unit> text, char c, std::size_t from) {
    return text.find(static_cast<Unit>(c), from);
}

bool is_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }

// Unlike is_digit's fixed range, hex digits are judged by the locale's iswxdigit.
bool is_hex_digit(std::uint32_t c) { return std::iswxdigit(static_cast<wint_t>(c)) != 0; }

// Digits at `i`, saturating above TRE's int so huge counts stay "above".
template <typename Unit>
std::optional<std::uint64_t> read_number(Text<Unit> text, std::size_t& i) {
    if (!is_digit(at(text, i))) return std::nullopt;
    std::uint64_t value = 0;
    while (is_digit(at(text, i))) {
        // Once the value passes TRE_INT_MAX, later digits are still consumed but no longer added,
        // so a very long run of digits stays above the limit instead of wrapping.
        if (value <= TRE_INT_MAX) value = value * 10 + (at(text, i) - '0');
        ++i;
    }
    return value;
}

// What TRE reads between a bound's counts and its '}': blanks, commas and
// digits alone set nothing, the others a cost or a limit.
bool is_setting(std::uint32_t c) {
    return c == ',' || c == ' ' || is_digit(c) || c == '+' || c == '-' || c == '#' || c == '~' ||
           c == '<' || c == 'i' || c == 'd' || c == 's';
}
// '+', '-', '#', '~', '<', 'i', 'd' and 's' mark the bound as approximate; commas, blanks and
// digits do not.
bool sets_cost(std::uint32_t c) { return is_setting(c) && c != ',' && c != ' ' && !is_digit(c); }

bool is_extension_flag(std::uint32_t c) {
    return c == 'i' || c == 'n' || c == 'r' || c == 'U' || c == '-';
}

// TRE takes a '?' after a repetition as making it non-greedy, and refuses a
// '*' or '+' there.
template <typename Unit>
Token repetition(Text<Unit> text, Token token) {
    const std::uint32_t next = at(text, token.end);
    // A following '*' or '+' still leaves end before it, so the caller sees that character as a
    // separate token.
    token.lazy = next == '?';
    if (next == '*' || next == '+') token.refused = true;
    return token;
}

template <typename Unit>
Token read_bound(Text<Unit> text, std::size_t open) {
    Token token;
    token.kind = TokenKind::bound;
    BoundText& bound = token.bound;
    // For "{3}", min and max are both 3 and min_end, max_at and max_end all point at the '}'.
    std::size_t j = open + 1;
    bound.min_at = j;
    bound.min = read_number(text, j);
    bound.min_end = bound.max_at = bound.max_end = j;
    bound.max = bound.min;
    if (at(text, j) == ',') {
        bound.comma = true;
        bound.max_at = ++j;
        bound.max = read_number(text, j);
        bound.max_end = j;
    }
    // A missing maximum after the comma means no upper limit.
    bound.counts_refused =
        bound.max && (bound.min.value_or(0) > *bound.max || *bound.max > DUP_MAX);
    bound.closed_after_counts = at(text, j) == '}';
    // Settings after the counts are skipped up to the '}', and any cost character among them marks
    // the bound as approximate.
    while (j < text.size() && is_setting(at(text, j))) {
        if (sets_cost(at(text, j))) bound.approximate = true;
        ++j;
    }
    const bool closed = j < text.size() && at(text, j) == '}';
    token.end = closed ? j + 1 : j;
    // Without a '}', end stops at the first character that is not a setting, and the token is
    // refused.
    token.refused = bound.counts_refused || !closed;
    return repetition(text, token);
}

// A leading '^' and a first ']' are literal, a character followed by '-'
// and anything but ']' is a range of three, "[:" runs to the next ':' and
// one character more, and a backslash is an ordinary character. Reading
// bytes finds the same end as reading characters where every byte that the
// lookahead compares with is ASCII (UTF-8, not Shift_JIS).
template <typename Unit>
Token read_bracket(Text<Unit> text, std::size_t open, std::vector<BracketItem>* items) {
    Token token;
    token.kind = TokenKind::bracket;
    auto add = [&](std::uint32_t min, std::uint32_t max, std::wctype_t type) {
        if (items != nullptr) items->push_back({min, max, type});
    };
    std::size_t i = open + 1;
    token.negated = at(text, i) == '^';
    if (token.negated) ++i;
    // first is taken after an optional '^', so in "[]a]" and "[^]a]" the first ']' is literal and
    // the bracket ends at the second one.
    const std::size_t first = i;
    while (i < text.size()) {
        const std::uint32_t c = at(text, i);
        const std::uint32_t next = at(text, i + 1);
        if (c == ']' && i > first) {
            token.end = i + 1;
            return token;
        }
        // "a-z" adds the range a to z. In "a-]" the '-' is followed by ']', so 'a' and '-' are
        // added singly and the ']' closes the bracket.
        if (i + 2 < text.size() && next == '-' && at(text, i + 2) != ']') {
            add(c, at(text, i + 2), 0);
            i += 3;
        } else if (c == '[' && (next == '.' || next == '=')) {
            // Collating elements and equivalence classes, which TRE refuses.
            token.refused = true;
            ++i;
        } else if (c == '[' && next == ':') {
            // With no ':' after "[:", the loop stops and the bracket is refused as unterminated.
            const std::size_t colon = find(text, ':', i + 2);
            if (colon == Text<Unit>::npos) break;
            std::string name;
            for (std::size_t k = i + 2; k < colon && name.size() < 63; ++k)
                name += at(text, k) < 0x80 ? static_cast<char>(at(text, k)) : '?';
            const std::wctype_t type = std::wctype(name.c_str());
            if (type == 0) token.refused = true;
            add(0, 0, type);
            // Skips the ':' and one character after it, normally the ']' of ":]".
            i = colon + 2;
        } else {
            add(c, c, 0);
            ++i;
        }
    }
    // Reached only when no closing ']' was found; the token then runs to the end of the text.
    token.refused = true;
    token.end = text.size();
    return token;
}

// "(?" and the flags after it: a comment, a group that reports nothing, or
// flags for the rest of the group.
template <typename Unit>
Token read_extension(Text<Unit> text, std::size_t open) {
    Token token;
    std::size_t j = open + 2;
    bool on = true;
    // A '-' turns off the flags after it, so "(?i-n:" sets icase true and newline false. 'r' and
    // 'U' are consumed but not recorded.
    for (; is_extension_flag(at(text, j)); ++j) {
        if (at(text, j) == 'i') token.icase = on;
        if (at(text, j) == 'n') token.newline = on;
        if (at(text, j) == '-') on = false;
    }
    const std::uint32_t c = at(text, j);
    if (c == '#') {
        const std::size_t close = find(text, ')', j);
        token.kind = TokenKind::comment;
        token.refused = close == Text<Unit>::npos;
        // A comment with no ')' covers the rest of the text and is refused.
        token.end = token.refused ? text.size() : close + 1;
    } else if (c == ':' || c == ')') {
        token.kind = c == ':' ? TokenKind::open_plain_group : TokenKind::set_flags;
        token.end = j + 1;
    } else {
        token.kind = TokenKind::bad_extension;
        token.refused = true;
        // An unknown extension ends right after the '(', so tokenizing resumes at the '?'.
        token.end = open + 1;
    }
    return token;
}

template <typename Unit>
Token read_escape(Text<Unit> text, std::size_t i) {
    Token token;
    token.kind = TokenKind::escape;
    token.end = i + 2;
    // A backslash as the last unit has nothing to escape.
    if (i + 1 >= text.size()) {
        token.kind = TokenKind::trailing_backslash;
        token.refused = true;
        token.end = text.size();
        return token;
    }
    const std::uint32_t escaped = at(text, i + 1);
    if (escaped == 'x') {
        token.kind = TokenKind::hex_escape;
        if (at(text, i + 2) != '{') {
            // "\x41" takes up to two hex digits. "\xg" is just the two units "\x".
            for (int k = 0; k < 2 && is_hex_digit(at(text, token.end)); ++k) ++token.end;
            return token;
        }
        token.kind = TokenKind::wide_hex_escape;
        token.inner_at = token.inner_end = i + 3;
        while (is_hex_digit(at(text, token.inner_end))) ++token.inner_end;
        const std::size_t close = find(text, '}', i + 3);
        // Refused unless the '}' directly follows the hex digits: "\x{41}" is accepted, "\x{4g}"
        // is not. end still goes past that '}' when one exists.
        token.refused = close != token.inner_end;
        token.end = close == Text<Unit>::npos ? text.size() : close + 1;
    } else if (escaped == 'Q') {
        const Unit stop_run[] = {static_cast<Unit>('\\'), static_cast<Unit>('E')};
        const std::size_t stop = text.find(Text<Unit>(stop_run, 2), i + 2);
        token.kind = TokenKind::literal_run;
        token.inner_at = i + 2;
        // A "\Q" with no "\E" makes the rest of the pattern literal.
        token.inner_end = stop == Text<Unit>::npos ? text.size() : stop;
        token.end = stop == Text<Unit>::npos ? text.size() : stop + 2;
    }
    return token;
}

template <typename Unit>
Token read_token(Text<Unit> text, std::size_t i, std::vector<BracketItem>* items) {
    Token token;
    // Any unit not handled below is a one-unit ordinary token.
    token.end = i + 1;
    switch (at(text, i)) {
        case '\\': return read_escape(text, i);
        case '[': return read_bracket(text, i, items);
        case '{': return read_bound(text, i);
        case '(':
            if (at(text, i + 1) == '?') return read_extension(text, i);
            token.kind = TokenKind::open_group;
            return token;
        case ')': token.kind = TokenKind::close_group; return token;
        case '|': token.kind = TokenKind::alternation; return token;
        case '.': token.kind = TokenKind::any; return token;
        case '^': token.kind = TokenKind::line_start; return token;
        case '$': token.kind = TokenKind::line_end; return token;
        case '*': token.kind = TokenKind::star; return repetition(text, token);
        case '+': token.kind = TokenKind::plus; return repetition(text, token);
        case '?': token.kind = TokenKind::question; return repetition(text, token);
        default: return token;
    }
}

}  // namespace

Token next_token(std::string_view text, std::size_t i) { return read_token(text, i, nullptr); }

Token next_token(std::u32string_view text, std::size_t i, std::vector<BracketItem>* items) {
    return read_token(text, i, items);
}

bool decodes_to_itself(char byte) {
    std::mbstate_t state{};
    wchar_t decoded = 0;
    // The byte must make up a whole character by itself and decode to its own value.
    return std::mbrtowc(&decoded, &byte, 1, &state) == 1 &&
           decoded == static_cast<wchar_t>(static_cast<unsigned char>(byte));
}

namespace {

// Whether every ASCII byte decodes to itself in the current locale (not so
// for 0x5C and 0x7E in glibc's Shift_JIS), asked once per locale: decoding
// them one by one is most of the cost of reading a short pattern.
bool locale_reads_ascii_as_itself() {
    // The cache is keyed by the thread's LC_CTYPE name, so a locale change triggers a new check on
    // the next call.
    thread_local std::string known_locale;
    thread_local bool itself = false;
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    if (name != nullptr && known_locale == name) return itself;
    itself = true;
    // Starts at 1 because mbrtowc returns 0 for NUL, which decodes_to_itself counts as not itself.
    for (int c = 1; c < 0x80 && itself; ++c) itself = decodes_to_itself(static_cast<char>(c));
    known_locale = name != nullptr ? name : "";
    return itself;
}

}  // namespace

std::optional<TreCharacters> tre_characters(std::string_view bytes) {
    TreCharacters text;
    // In single-byte locales each byte is its own character and nothing can fail to decode.
    text.byte_mode = MB_CUR_MAX == 1;
    text.chars.reserve(bytes.size());
    if (text.byte_mode) {
        for (char c : bytes) text.chars.push_back(static_cast<unsigned char>(c));
        return text;
    }
    const bool ascii_is_itself = locale_reads_ascii_as_itself();
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // The shortcut applies only in the initial shift state, since a stateful encoding may read
        // an ASCII byte differently in the middle of a sequence.
        if (byte != 0 && byte < 0x80 && ascii_is_itself && std::mbsinit(&state)) {
            text.chars.push_back(byte);
            ++i;
            continue;
        }
        wchar_t wc = 0;
        std::size_t used = std::mbrtowc(&wc, bytes.data() + i, bytes.size() - i, &state);
        // An invalid sequence, or a NUL byte (which skips the shortcut above), leaves no usable
        // characters.
        if (used == static_cast<std::size_t>(-1) || used == 0) return std::nullopt;
        if (used == static_cast<std::size_t>(-2)) {
            text.ends_inside_character = true;
            // An incomplete sequence at the end consumes the remaining bytes. The character pushed
            // is the 0 that wc started as, since mbrtowc stores nothing in this case.
            used = bytes.size() - i;
        }
        text.chars.push_back(static_cast<char32_t>(wc));
        i += used;
    }
    return text;
}

std::optional<std::string> tre_shape(std::string_view bytes,
                                     const std::optional<TreCharacters>& chars) {
    if (!chars || chars->byte_mode) return std::nullopt;
    // When every byte is its own character, no separate shape is needed.
    if (chars->chars.size() == bytes.size() &&
        std::equal(bytes.begin(), bytes.end(), chars->chars.begin(),
                   [](char byte, char32_t c) { return static_cast<unsigned char>(byte) == c; }))
        return std::nullopt;
    std::string shape;
    shape.reserve(chars->chars.size());
    // Each non-ASCII character becomes 'a', so "é+" becomes "a+": one byte per character, with
    // ASCII syntax kept.
    for (char32_t c : chars->chars) shape.push_back(c < 0x80 ? static_cast<char>(c) : 'a');
    return shape;
}

}  // namespace brindlecap::shell
