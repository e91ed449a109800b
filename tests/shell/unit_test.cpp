// The shell engine's pure functions, driven by the tables in this folder.
#include "engines/shell/expansion.h"
#include "engines/shell/limits.h"
#include "engines/shell/pattern.h"
#include "engines/shell/replacement.h"
#include "engines/shell/search.h"
#include "engines/shell/tre_syntax.h"
#include "tests/support/tables.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <optional>

#include <string>
#include <variant>
#include <vector>

namespace brindlecap::shell {
namespace {

// Reads every row of the named table under TABLE_DIR. Each row keeps the line it came from, and
// the traces below quote that line so a failure points straight at the table entry.
std::vector<test::JsonRow> rows(const char* name) {
    return test::load_json_rows(std::string(TABLE_DIR) + "/" + name);
}

// Tables of [input, expected output] rows for a function of one text.
template <typename Function>
void expect_text_table(const char* name, Function function) {
    for (const auto& row : rows(name)) {
        SCOPED_TRACE(std::string(name) + " line " + std::to_string(row.line));
        // The first field is the input and the second the expected text. SCOPED_TRACE adds the
        // table name and line to any failure in this iteration.
        EXPECT_EQ(function(row.fields[0].get<std::string>()), row.fields[1].get<std::string>());
    }
}

TEST(TranslateBre, Table) {
    expect_text_table("translate_bre.jsonl",
                      [](const std::string& text) { return translate_bre(text); });
}

// Rows are [flags, pattern, expected code]. Code 0 means the pattern must compile. Any other code
// means compile_regex must return exactly the message that embeds that code and the pattern.
TEST(CompileRegex, BoundErrorTable) {
    for (const auto& row : rows("bounds.jsonl")) {
        const auto flags = row.fields[0].get<std::string>();
        const auto pattern = row.fields[1].get<std::string>();
        const int expected = row.fields[2].get<int>();
        SCOPED_TRACE("bounds.jsonl line " + std::to_string(row.line) + ": " + pattern);
        auto compiled = compile_regex(pattern, flags);
        if (expected == 0) {
            EXPECT_TRUE(std::holds_alternative<CompiledPattern>(compiled));
        } else {
            // ASSERT ends the test here, so the std::get below never reads a variant that holds a
            // CompiledPattern, where it would throw std::bad_variant_access.
            ASSERT_TRUE(std::holds_alternative<std::string>(compiled));
            EXPECT_EQ(std::get<std::string>(compiled), "compile error: TRE compile error code " +
                                                           std::to_string(expected) +
                                                           " (pattern=" + pattern + ")");
        }
    }
}

// Restores the locale that a test changed.
struct LocaleScope {
    // The name is copied into a std::string when the scope is built, because a later setlocale
    // call may overwrite the buffer the returned pointer refers to. The destructor restores that
    // locale even when an ASSERT leaves the test early.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    ~LocaleScope() { std::setlocale(LC_ALL, saved.c_str()); }
};

TEST(EstimateExpansion, Table) {
    LocaleScope scope;
    for (const auto& row : rows("expansion.jsonl")) {
        const auto locale = row.fields[0].get<std::string>();
        // Rows are [locale, case flag, text, expected too-large]. Only the flag "i" turns
        // case-insensitive estimation on; any other value leaves it off.
        const bool icase = row.fields[1].get<std::string>() == "i";
        const auto text = row.fields[2].get<std::string>();
        SCOPED_TRACE("expansion.jsonl line " + std::to_string(row.line) + ": " + text);
        // A locale the machine lacks stops the test, instead of quietly running this row under the
        // previous row's locale.
        ASSERT_NE(std::setlocale(LC_ALL, locale.c_str()), nullptr);
        EXPECT_EQ(expansion_too_large(estimate_expansion(text, icase)), row.fields[3].get<bool>());
    }
}

// However deep the nesting and however many the bounds, the estimate
// saturates rather than wrapping around to a small number.
TEST(EstimateExpansion, SaturatesAboveEveryLimit) {
    std::string text = "a";
    // Forty levels of (…){255} stand for 255^40 copies, about 2^320, far beyond 64 bits. A
    // wrapping product could land anywhere, so the check that nodes is at least 2^40 shows the
    // count stayed large.
    for (int level = 0; level < 40; ++level) text = "(" + text + "){255}";
    const ExpansionEstimate estimate = estimate_expansion(text, false);
    EXPECT_TRUE(expansion_too_large(estimate));
    EXPECT_GE(estimate.nodes, std::uint64_t{1} << 40);
}

// A long text costs the estimate one pass and no stack per group; a pattern
// nested deeper than the estimate keeps open groups is refused, so that the
// estimate's own memory stays small.
TEST(EstimateExpansion, DeepNestingIsReadWithoutRecursion) {
    auto nested = [](std::size_t depth) {
        // For example, nested(3) is "(((a)))".
        return std::string(depth, '(') + "a" + std::string(depth, ')');
    };
    // MAX_OPEN_GROUPS - 1 open groups is the deepest nesting still read in full, and it is neither
    // too deep nor too large. One more group sets too_deep. A 200,000-deep pattern must still come
    // out too large.
    const ExpansionEstimate deepest_read = estimate_expansion(nested(MAX_OPEN_GROUPS - 1), false);
    EXPECT_FALSE(deepest_read.too_deep);
    EXPECT_FALSE(expansion_too_large(deepest_read));
    EXPECT_TRUE(estimate_expansion(nested(MAX_OPEN_GROUPS), false).too_deep);
    EXPECT_TRUE(expansion_too_large(estimate_expansion(nested(200'000), false)));
}

std::string kind_name(TokenKind kind) {
    switch (kind) {
        case TokenKind::character: return "character";
        case TokenKind::any: return "any";
        case TokenKind::line_start: return "line_start";
        case TokenKind::line_end: return "line_end";
        case TokenKind::alternation: return "alternation";
        case TokenKind::open_group: return "open_group";
        case TokenKind::open_plain_group: return "open_plain_group";
        case TokenKind::set_flags: return "set_flags";
        case TokenKind::comment: return "comment";
        case TokenKind::bad_extension: return "bad_extension";
        case TokenKind::close_group: return "close_group";
        case TokenKind::star: return "star";
        case TokenKind::plus: return "plus";
        case TokenKind::question: return "question";
        case TokenKind::bound: return "bound";
        case TokenKind::bracket: return "bracket";
        case TokenKind::escape: return "escape";
        case TokenKind::hex_escape: return "hex_escape";
        case TokenKind::wide_hex_escape: return "wide_hex_escape";
        case TokenKind::literal_run: return "literal_run";
        case TokenKind::trailing_backslash: return "trailing_backslash";
    }
    // Reached only for a value outside the listed enumerators, since each listed case returns.
    return "?";
}

// The tokens of a text, as the table writes them.
template <typename Text>
std::string token_list(Text text) {
    std::string list;
    // This is called both with decoded characters and with raw bytes, and next_token accepts
    // either. Each token's end is where the next token starts, so the loop relies on every end
    // lying past i. An entry reads kind@end, followed by ! if refused, ? if lazy and ~ if the
    // bound is approximate.
    for (std::size_t i = 0; i < text.size();) {
        const Token token = next_token(text, i);
        if (!list.empty()) list += ' ';
        list += kind_name(token.kind) + "@" + std::to_string(token.end);
        if (token.refused) list += '!';
        if (token.lazy) list += '?';
        if (token.bound.approximate) list += '~';
        i = token.end;
    }
    return list;
}

TEST(NextToken, Table) {
    LocaleScope scope;
    // Rows are [locale, text, expected token list]. The text is decoded under the row's locale and
    // the decoded characters are always tokenised. When decoding reports byte mode, the raw bytes
    // must give the same list, so both paths agree on kinds and positions.
    for (const auto& row : rows("tre_tokens.jsonl")) {
        const auto locale = row.fields[0].get<std::string>();
        const auto text = row.fields[1].get<std::string>();
        const auto expected = row.fields[2].get<std::string>();
        SCOPED_TRACE("tre_tokens.jsonl line " + std::to_string(row.line) + ": " + text);
        ASSERT_NE(std::setlocale(LC_ALL, locale.c_str()), nullptr);
        const std::optional<TreCharacters> characters = tre_characters(text);
        // Every table text must decode; the dereferences below depend on it.
        ASSERT_TRUE(characters.has_value());
        EXPECT_EQ(token_list(std::u32string_view(characters->chars)), expected);
        if (characters->byte_mode) {
            EXPECT_EQ(token_list(std::string_view(text)), expected);
        }
    }
}

TEST(TextWithoutCounts, Table) {
    expect_text_table("without_counts.jsonl",
                      [](const std::string& text) { return text_without_counts(text); });
}

TEST(ScanBackReferences, Table) {
    // Rows are [text, any, to_unclosed_group, repeats_empty_reference], and each flag is compared
    // separately so a failure names the flag that differs.
    for (const auto& row : rows("back_references.jsonl")) {
        const auto text = row.fields[0].get<std::string>();
        SCOPED_TRACE("back_references.jsonl line " + std::to_string(row.line) + ": " + text);
        const BackReferences found = scan_back_references(text);
        EXPECT_EQ(found.any, row.fields[1].get<bool>());
        EXPECT_EQ(found.to_unclosed_group, row.fields[2].get<bool>());
        EXPECT_EQ(found.repeats_empty_reference, row.fields[3].get<bool>());
    }
}

TEST(FindTextMatches, BytePathFindsWhatMultibyteFinds) {
    // The byte path exists only in a multibyte locale; it is chosen at the
    // first search, so this is the first test in this program to search.
    std::setlocale(LC_ALL, "C.UTF-8");
    std::vector<std::string> texts;
    // The first pass gathers every row marked "text". Every other row is [flags, pattern] and is
    // run against all gathered texts, wherever they appear in the file.
    for (const auto& row : rows("byte_path.jsonl"))
        if (row.fields[0] == "text") texts.push_back(row.fields[1].get<std::string>());
    for (const auto& row : rows("byte_path.jsonl")) {
        if (row.fields[0] == "text") continue;
        const auto flags = row.fields[0].get<std::string>();
        const auto pattern = row.fields[1].get<std::string>();
        SCOPED_TRACE("byte_path.jsonl line " + std::to_string(row.line) + ": " + pattern);
        auto compiled = compile_regex(pattern, flags);
        ASSERT_TRUE(std::holds_alternative<CompiledPattern>(compiled));
        // The reference stays valid while compiled lives, which covers this row's inner loop.
        const TrePattern& tre = *std::get<CompiledPattern>(compiled);
        for (const std::string& text : texts) {
            // Only start and end take part in the comparison, so any other MatchSpan fields cannot
            // make the two paths differ.
            auto spans = [](const std::vector<MatchSpan>& found) {
                std::vector<std::pair<std::size_t, std::size_t>> pairs;
                for (const MatchSpan& span : found) pairs.emplace_back(span.start, span.end);
                return pairs;
            };
            // The same pattern and text are searched with the third argument true and false, and
            // the spans must be equal. Streaming the text names the text that differed.
            EXPECT_EQ(spans(find_text_matches(tre, text, true)),
                      spans(find_text_matches(tre, text, false)))
                << text;
        }
    }
    // Resets the locale to "C" so later tests do not run under UTF-8.
    std::setlocale(LC_ALL, "C");
}

TEST(ExpandReplacement, Table) {
    for (const auto& row : rows("expand_replacement.jsonl")) {
        const auto tpl = row.fields[0].get<std::string>();
        SCOPED_TRACE("expand_replacement.jsonl line " + std::to_string(row.line) + ": " + tpl);
        EXPECT_EQ(expand_replacement(tpl, row.fields[1].get<std::string>()).value_or("<none>"),
                  row.fields[2].get<std::string>());
    }
}

TEST(ExpandReplacement, IllFormedMatchedBytes) {
    // In byte mode a match can hold part of a character: kept as it is, so
    // neighbouring replacements can restore the character, but mapped as
    // U+FFFD when a case segment has to read it.
    EXPECT_EQ(expand_replacement("[&]", "\xC3").value_or("<none>"), "[\xC3]");
    // 'a' maps to 'A', while the lone lead byte \xC3 is read as U+FFFD and written as its UTF-8
    // bytes EF BF BD.
    EXPECT_EQ(expand_replacement("\\U&\\E", "a\xC3").value_or("<none>"), "A\xEF\xBF\xBD");
}

TEST(ExpandReplacement, MillionNestedSegments) {
    // However long the matched text: levels without text of their own must
    // not each cost a mapping, nor count against the limit.
    const std::string matched =
        "Ab" + std::string(100000, 'x') + "\xCE\xA3";  // ends in capital sigma
    const std::string upper_matched = "AB" + std::string(100000, 'X') + "\xCE\xA3";
    // Lower-casing a capital sigma at the end of a word gives the final form ς (CF 82), not σ.
    const std::string lower_matched = "ab" + std::string(100000, 'x') + "\xCF\x82";  // final sigma
    std::string upper;
    for (int i = 0; i < 1000000; ++i) upper += "\\U";
    // A million \U levels over "ab" still give "AB": only the innermost level has text of its own.
    EXPECT_EQ(expand_replacement(upper + "&", "ab").value_or("<none>"), "AB");
    EXPECT_EQ(expand_replacement(upper + "&", matched).value_or("<none>"), upper_matched);

    std::string alternating;
    for (int i = 0; i < 1000000; ++i) alternating += "\\L\\U";
    EXPECT_EQ(expand_replacement(alternating + "&x", "Ab").value_or("<none>"), "abx");
    // \E closes the case segments, so the second & is copied unchanged and the result ends in
    // "Ab".
    EXPECT_EQ(expand_replacement("z" + alternating + "&\\E&", "Ab").value_or("<none>"), "zabAb");
    EXPECT_EQ(expand_replacement(alternating + "&", matched).value_or("<none>"), lower_matched);
    EXPECT_EQ(expand_replacement("\\U" + alternating + "&", matched).value_or("<none>"),
              upper_matched);
}

TEST(ExpandReplacement, OrdinaryDepthIsNeverRefused) {
    // Twenty levels, each with a long text of its own.
    std::string levels;
    // Ten repeats of \U&\L& make twenty levels, each copying the 200,000-byte match. The expansion
    // must succeed with 20 × 200,000 = 4,000,000 bytes.
    for (int i = 0; i < 10; ++i) levels += "\\U&\\L&";
    const std::string matched(200000, 'q');
    auto expanded = expand_replacement(levels, matched);
    ASSERT_TRUE(expanded.has_value());
    EXPECT_EQ(*expanded, std::string(20 * matched.size(), 'Q'));
}

TEST(MapCase, InPiecesAsWhole) {
    for (const auto& row : rows("map_case_pieces.jsonl")) {
        const auto text = row.fields[0].get<std::string>();
        for (CaseMode mode : {CaseMode::lower, CaseMode::upper}) {
            const std::string whole = map_case(text, mode);
            // For every piece limit from 4 to 12 bytes, mapping in pieces must give exactly the
            // bytes of mapping the whole text, in both lower and upper mode.
            for (std::size_t limit = 4; limit <= 12; ++limit) {
                SCOPED_TRACE("map_case_pieces.jsonl line " + std::to_string(row.line) + ", limit " +
                             std::to_string(limit));
                EXPECT_EQ(map_case_in_pieces(text, mode, limit), whole);
            }
        }
    }
}

TEST(FindCaseEnd, RawBackslashes) {
    const std::string t = "a\\\\Eb\\E";            // a \ \ E b \ E
    EXPECT_EQ(find_case_end(t, t.size(), 0), 2u);  // the second backslash of the pair
    EXPECT_EQ(find_case_end(t, t.size(), 3), 5u);
    // With no \E between the start and the limit, the limit itself (here 7) comes back.
    EXPECT_EQ(find_case_end(t, t.size(), 6), t.size());
    EXPECT_EQ(find_case_end(t, 6, 3), 6u);  // a \ at the limit is not followed by E
}

TEST(ForEachLine, OffsetsAndEmptyLines) {
    std::vector<std::pair<std::string, std::size_t>> lines;
    // The text splits only at \n, so "\r" is a line of its own at offset 3. The final \n leaves an
    // empty line at offset 8, the end of the 8-byte text.
    for_each_line("ab\n\r\ncd\n", [&](std::string_view line, std::size_t offset) {
        lines.emplace_back(std::string(line), offset);
    });
    std::vector<std::pair<std::string, std::size_t>> expected = {
        {"ab", 0}, {"\r", 3}, {"cd", 5}, {"", 8}};
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace brindlecap::shell
