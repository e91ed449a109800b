// One reader of the extended syntax as Debian's TRE 0.8.0 parses it: where
// each token starts and ends, what it is, and where TRE refuses it. The
// rewrites read the text as bytes; the expansion estimate reads it as TRE
// does, in the locale's characters. Both go through the same rules, so a
// quirk of TRE's parser is taught here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::shell {

// The largest count TRE accepts in a bound (RE_DUP_MAX).
constexpr std::uint64_t DUP_MAX = 255;
// TRE reads a bound's counts into an int without a check.
constexpr std::uint64_t TRE_INT_MAX = 2147483647;

enum class TokenKind {
    character,           // an ordinary character
    any,                 // '.'
    line_start,          // '^'
    line_end,            // '$'
    alternation,         // '|'
    open_group,          // '(' of a group that reports its position
    open_plain_group,    // "(?flags:", which does not
    set_flags,           // "(?flags)": the flags hold for the rest of the group
    comment,             // "(?flags#...)", which sets its flags too
    bad_extension,       // the '(' of "(?" that TRE refuses
    close_group,         // ')', which closes a group when one is open
    star,                // '*'
    plus,                // '+'
    question,            // '?'
    bound,               // '{' to its '}'
    bracket,             // '[' to its ']'
    escape,              // a backslash and the character after it
    hex_escape,          // \x and up to two hex digits
    wide_hex_escape,     // \x{...}
    literal_run,         // \Q...\E, or \Q to the end
    trailing_backslash,  // a backslash that ends the text
};

// What a '{' holds: counts, then TRE's approximate-matching settings.
struct BoundText {
    // The counts, saturating above TRE's int range so that huge ones stay
    // above every limit; nullopt where there are no digits.
    std::optional<std::uint64_t> min;
    std::optional<std::uint64_t> max;  // the same as min without a comma
    std::size_t min_at = 0;            // where the digits of each start and end
    std::size_t min_end = 0;
    std::size_t max_at = 0;
    std::size_t max_end = 0;
    bool comma = false;
    // TRE checks the counts before it looks for the '}': a minimum above the
    // maximum, or a maximum above 255.
    bool counts_refused = false;
    bool closed_after_counts = false;  // '}' straight after the counts
    bool approximate = false;          // settings that set a cost or a limit
};

// One item of a bracket expression: a range (a single character is a range
// of one), or a character class.
struct BracketItem {
    char32_t min = 0;
    char32_t max = 0;
    std::wctype_t type = 0;  // the class, or 0 for a range
};

struct Token {
    TokenKind kind = TokenKind::character;
    std::size_t end = 0;  // just past the token
    // TRE refuses the text here: an unknown class or a collating element in
    // a bracket, a bracket, comment or \x{...} not closed, a bound whose
    // counts it refuses or whose settings are not closed by '}', "(?" with
    // what it does not know, a repetition followed by '*' or '+'.
    bool refused = false;
    // A repetition followed by '?', which TRE takes with it (non-greedy).
    bool lazy = false;
    // The characters of \Q...\E and the digits of \x{...}.
    std::size_t inner_at = 0;
    std::size_t inner_end = 0;
    BoundText bound;
    bool negated = false;  // a bracket that opens with '^'
    // The flags that "(?...)" sets; nullopt for those it leaves.
    std::optional<bool> icase;
    std::optional<bool> newline;
};

// The token at `i` (which must be inside `text`), read as bytes or as the
// locale's characters. A bracket's items go to `items` when one is given.
Token next_token(std::string_view text, std::size_t i);
Token next_token(std::u32string_view text, std::size_t i,
                 std::vector<BracketItem>* items = nullptr);

// The characters TRE compiles, as its own conversion makes them: bytes when
// the locale's characters are one byte, else the locale's characters;
// nullopt where the text is not characters of the locale.
struct TreCharacters {
    std::u32string chars;
    bool byte_mode = true;
    // The text ends inside a character (valid UTF-8 can, read as Shift_JIS):
    // TRE's conversion then leaves the last character of its buffer as the
    // allocator left it.
    bool ends_inside_character = false;
};
std::optional<TreCharacters> tre_characters(std::string_view bytes);

// Whether the locale decodes the byte, alone, to the character of its own
// value (every ASCII byte in UTF-8; not 0x5C and 0x7E in Shift_JIS).
bool decodes_to_itself(char byte);

// The text with each character TRE reads as more than one byte, or as a
// character other than the byte's own, written as the one letter 'a', so
// that a reading by bytes meets the groups, repetitions and references TRE
// meets in the locale: in UTF-8, "é?" is an optional character, not a byte
// and an optional byte. nullopt where that is the text as it is: where the
// locale reads its bytes as themselves, or cannot read it (`chars`, what
// tre_characters made of `bytes`, nullopt).
std::optional<std::string> tre_shape(std::string_view bytes,
                                     const std::optional<TreCharacters>& chars);

}  // namespace brindlecap::shell
