#include "pattern.h"

#include "expansion.h"
#include "limits.h"
#include "resources.h"
#include "tre_pattern.h"
#include "tre_syntax.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#ifdef BRINDLECAP_SANITIZE
// Under AddressSanitizer an allocation refused by the address-space budget
// must fail as it does in a plain build (a null result, which TRE answers
// with REG_ESPACE) rather than end the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace brindlecap::shell {

namespace {

// Hex digits TRE takes into its buffer for \x{...}, with room for the NUL.
constexpr std::size_t TRE_HEX_ROOM = 32;
constexpr int TRE_BADPAT = 2;
constexpr int TRE_ESUBREG = 6;
constexpr int TRE_BADBR = 10;
constexpr int TRE_ESPACE = 12;
constexpr int TRE_BADMAX = 14;

bool is_bre_special(char c) {
    switch (c) {
        case '(':
        case ')':
        case '+':
        case '?':
        case '{':
        case '|':
        case '}': return true;
        default: return false;
    }
}

// The next bound at or after `i`, with `i` moved to its '{'.
std::optional<Token> next_bound(std::string_view text, std::size_t& i) {
    while (i < text.size()) {
        Token token = next_token(text, i);
        if (token.kind == TokenKind::bound) return token;
        i = token.end;
    }
    return std::nullopt;
}

// What the scan knows of one group (or of the whole pattern) while reading
// it, and of the last item read in it, to which a repetition may apply.
struct Level {
    std::size_t number = 0;             // group number; 0 for "(?:" and the whole pattern
    std::size_t id = 0;                 // index into the levels ever opened
    std::size_t branch = 0;             // branches started so far, less one
    bool any_branch_empty = false;      // a finished branch can match the empty text
    bool branch_empty = true;           // so can the items of this branch before the last
    bool last_empty = true;             // and the last item (true when there is none)
    bool last_empty_reference = false;  // the last item holds a reference that can match empty
    bool empty_reference = false;       // an earlier item of the level holds one
};

// A closed level, as a reference to a group inside it needs it.
struct ClosedLevel {
    std::size_t parent = 0;         // id of the enclosing level
    std::size_t parent_branch = 0;  // the enclosing level's branch that holds it
    bool optional = false;          // repeated with a minimum of 0
    bool alternatives = false;      // holds a '|'
};

struct Repetition {
    bool may_skip = false;  // minimum 0
    bool unbounded = false;
    std::size_t end = 0;
};

// The repetition that `token` at `i` is, if it is one. A bound that is not
// plain digits (TRE's approximate ones) counts as {0,}, up to the next '}'
// where TRE refuses its settings.
std::optional<Repetition> repetition_of(std::string_view text, std::size_t i, const Token& token) {
    switch (token.kind) {
        case TokenKind::star: return Repetition{true, true, token.end};
        case TokenKind::plus: return Repetition{false, true, token.end};
        case TokenKind::question: return Repetition{true, false, token.end};
        case TokenKind::bound: {
            const BoundText& bound = token.bound;
            if (bound.closed_after_counts && (bound.min || bound.max))
                return Repetition{bound.min.value_or(0) == 0, !bound.max, token.end};
            const std::size_t close = text.find('}', i);
            return Repetition{true, true,
                              close == std::string_view::npos ? text.size() : close + 1};
        }
        default: return std::nullopt;
    }
}

std::optional<Repetition> repetition_at(std::string_view text, std::size_t i) {
    if (i >= text.size()) return std::nullopt;
    return repetition_of(text, i, next_token(text, i));
}

bool is_back_reference(std::string_view text, std::size_t i, const Token& token) {
    return token.kind == TokenKind::escape && text[i + 1] >= '0' && text[i + 1] <= '9';
}

// Whether the token at `i` matches at a position without reading a
// character: an anchor, an assertion escape, an empty \Q\E, a comment or
// flags.
bool matches_nothing(std::string_view text, std::size_t i, const Token& token) {
    switch (token.kind) {
        case TokenKind::line_start:
        case TokenKind::line_end:
        case TokenKind::comment:
        case TokenKind::set_flags: return true;
        case TokenKind::literal_run:
            return token.inner_at == token.inner_end && token.end == token.inner_end + 2;
        case TokenKind::escape: {
            const char c = text[i + 1];
            return c == 'b' || c == 'B' || c == '<' || c == '>' || c == '`' || c == '\'';
        }
        default: return false;
    }
}

}  // namespace

BackReferences scan_back_references(std::string_view text) {
    BackReferences result;
    // By group number (0 is the whole pattern): whether it has closed, the
    // level it was, and whether its text can be empty.
    std::vector<bool> closed(1, false);
    std::vector<std::size_t> level_of(1, 0);
    std::vector<bool> can_be_empty(1, false);
    std::vector<ClosedLevel> closed_levels(1);  // by level id
    std::vector<Level> open(1);                 // the whole pattern, then the open groups
    std::vector<std::size_t> open_index(1, 0);  // by level id: where in `open`, npos once closed
    // By group number, how far up its enclosing levels a reference has looked
    // (the highest closed one reached) and whether one of them may be left
    // out; levels that have closed do not change, so no level is looked at
    // twice for a group, however deep the nesting.
    std::vector<std::size_t> reached(1, 0);
    std::vector<bool> skippable(1, false);
    auto finish_item = [](Level& level) {
        level.branch_empty = level.branch_empty && level.last_empty;
        level.empty_reference = level.empty_reference || level.last_empty_reference;
        level.last_empty = true;
        level.last_empty_reference = false;
    };
    // Whether a reference to `group` (closed) from here may compare the
    // empty text: the group can match it, or may not have taken part.
    auto may_be_empty = [&](std::size_t group) {
        if (can_be_empty[group] || closed_levels[level_of[group]].optional) return true;
        std::size_t& top = reached[group];
        while (open_index[closed_levels[top].parent] == std::string_view::npos) {
            top = closed_levels[top].parent;
            if (closed_levels[top].optional || closed_levels[top].alternatives)
                skippable[group] = true;
        }
        const ClosedLevel& highest = closed_levels[top];
        return skippable[group] || open[open_index[highest.parent]].branch != highest.parent_branch;
    };
    for (std::size_t i = 0; i < text.size();) {
        const Token token = next_token(text, i);
        Level& level = open.back();
        switch (token.kind) {
            case TokenKind::open_group:
            case TokenKind::open_plain_group: {
                finish_item(level);
                Level inner;
                inner.id = closed_levels.size();
                closed_levels.push_back({level.id, level.branch, false, false});
                open_index.push_back(open.size());
                if (token.kind == TokenKind::open_group) {
                    inner.number = closed.size();
                    closed.push_back(false);
                    level_of.push_back(inner.id);
                    can_be_empty.push_back(false);
                    reached.push_back(inner.id);
                    skippable.push_back(false);
                }
                open.push_back(inner);
                break;
            }
            case TokenKind::close_group: {
                // Outside every group TRE reads ')' as a literal.
                if (open.size() == 1) {
                    finish_item(level);
                    level.last_empty = false;
                    break;
                }
                finish_item(level);
                Level inner = level;
                open.pop_back();
                open_index[inner.id] = std::string_view::npos;
                const bool empty = inner.any_branch_empty || inner.branch_empty;
                closed_levels[inner.id].alternatives = inner.branch > 0;
                if (inner.number != 0) {
                    closed[inner.number] = true;
                    can_be_empty[inner.number] = empty;
                }
                Level& outer = open.back();
                outer.last_empty = empty;
                outer.last_empty_reference = inner.empty_reference;
                for (std::optional<Repetition> repeat = repetition_at(text, token.end); repeat;
                     repeat = repetition_at(text, repeat->end)) {
                    if (repeat->may_skip) closed_levels[inner.id].optional = true;
                }
                break;
            }
            case TokenKind::alternation:
                finish_item(level);
                level.any_branch_empty = level.any_branch_empty || level.branch_empty;
                level.branch_empty = true;
                ++level.branch;
                break;
            default: {
                if (is_back_reference(text, i, token)) {
                    finish_item(level);
                    result.any = true;
                    const auto group = static_cast<std::size_t>(text[i + 1] - '0');
                    if (group >= closed.size() || !closed[group]) {
                        result.to_unclosed_group = true;
                        level.last_empty = false;
                    } else {
                        level.last_empty = level.last_empty_reference = may_be_empty(group);
                    }
                    break;
                }
                if (std::optional<Repetition> repeat = repetition_of(text, i, token)) {
                    // Repeating without bound what can match the empty text
                    // and holds a reference that can: TRE's backtracking
                    // matcher then loops or crashes.
                    if (repeat->unbounded && level.last_empty && level.last_empty_reference)
                        result.repeats_empty_reference = true;
                    if (repeat->may_skip) level.last_empty = true;
                    i = repeat->end;
                    continue;
                }
                finish_item(level);
                level.last_empty = matches_nothing(text, i, token);
                break;
            }
        }
        i = token.end;
    }
    return result;
}

// Errs on the safe side: an escaped backslash before the letter still counts.
bool has_word_assertion(std::string_view tre_text) {
    for (std::string_view assertion : {"\\<", "\\>", "\\b", "\\B"})
        if (tre_text.find(assertion) != std::string_view::npos) return true;
    return false;
}

void TreFree::operator()(TrePattern* pattern) const {
    tre_regfree(&pattern->re);
    delete pattern;
}

RegexFlags parse_flags(std::string_view flags) {
    RegexFlags result;
    result.extended = flags.find('E') != std::string_view::npos;
    result.icase = flags.find('i') != std::string_view::npos;
    return result;
}

std::string translate_bre(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + pattern.size() / 4 + 1);
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\\') {
            if (i + 1 >= pattern.size()) {
                out += '\\';
                i += 1;
            } else if (is_bre_special(pattern[i + 1])) {
                out += pattern[i + 1];
                i += 2;
            } else {
                // Every byte that is not ASCII belongs to a multi-byte character and
                // is copied unchanged, so taking the pair byte-wise keeps characters whole.
                out += '\\';
                out += pattern[i + 1];
                i += 2;
            }
        } else if (is_bre_special(c)) {
            out += '\\';
            out += c;
            i += 1;
        } else {
            out += c;
            i += 1;
        }
    }
    return out;
}

int classify_bad_bound(std::string_view text) {
    std::size_t i = 0;
    while (std::optional<Token> token = next_bound(text, i)) {
        const BoundText& bound = token->bound;
        if (!bound.min && !bound.comma) return TRE_BADBR;  // {} and TRE's own extensions
        if (bound.counts_refused) {
            const bool above =
                bound.min.value_or(0) > DUP_MAX || (bound.max && *bound.max > DUP_MAX);
            return above ? TRE_BADMAX : TRE_BADBR;
        }
        if (!bound.closed_after_counts) return TRE_BADBR;
        i = token->end;
    }
    return TRE_BADBR;
}

TextForTre text_for_tre(std::string_view text) {
    TextForTre result;
    std::size_t copied = 0;
    auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
        result.text.append(text, copied, from - copied);
        result.text += with;
        copied = to;
    };
    for (std::size_t i = 0; i < text.size();) {
        const Token token = next_token(text, i);
        if (token.kind == TokenKind::escape && text[i + 1] == '\\' && token.end < text.size() &&
            text[token.end] == ')') {
            replace(i, token.end, "\\x5c");
        } else if (token.kind == TokenKind::wide_hex_escape) {
            // TRE copies the digits of \x{...} into a buffer of 32 bytes
            // without a bound; a longer run smashes its stack. The same value
            // in fewer digits: leading zeros go, and more significant digits
            // than fit become the largest long, where TRE's strtol stops.
            const std::size_t from = token.inner_at;
            const std::size_t to = token.inner_end;
            if (to - from >= TRE_HEX_ROOM) {
                std::size_t first = from;
                while (first + 1 < to && text[first] == '0') ++first;
                if (to - first >= TRE_HEX_ROOM)
                    replace(from, to, "7fffffffffffffff");
                else
                    replace(from, to, text.substr(first, to - first));
            }
        } else if (token.kind == TokenKind::bound) {
            const BoundText& bound = token.bound;
            if (bound.min && *bound.min > TRE_INT_MAX) replace(bound.min_at, bound.min_end, "256");
            if (bound.comma && bound.max && *bound.max > TRE_INT_MAX)
                replace(bound.max_at, bound.max_end, "256");
            if (bound.comma && !bound.max && bound.min && *bound.min > DUP_MAX)
                replace(bound.max_at, bound.max_at, "256");
        }
        i = token.end;
    }
    result.changed = copied != 0;
    if (result.changed) result.text.append(text, copied, std::string_view::npos);
    return result;
}

std::string text_without_counts(std::string_view text) {
    std::string result;
    std::size_t copied = 0;
    auto cut = [&](std::size_t from, std::size_t to, std::optional<std::uint64_t> count) {
        if (!count || *count <= 1) return;
        result.append(text, copied, from - copied);
        result += '1';
        copied = to;
    };
    std::size_t i = 0;
    while (std::optional<Token> token = next_bound(text, i)) {
        // A bound TRE refuses stays as it is.
        const BoundText& bound = token->bound;
        if (!bound.counts_refused) {
            cut(bound.min_at, bound.min_end, bound.min);
            if (bound.comma) cut(bound.max_at, bound.max_end, bound.max);
        }
        i = token->end;
    }
    if (copied == 0) return std::string(text);
    result.append(text, copied, std::string_view::npos);
    return result;
}

namespace {

// TRE's compile with the address space held to what the engine uses plus
// the compile budget: where TRE would take more, its allocations fail and it
// answers REG_ESPACE itself.
int compile_within_budget(regex_t& re, const std::string& tre_text, int cflags) {
    AddressSpaceBudget budget(COMPILE_BUDGET_BYTES);
    return tre_regcomp(&re, tre_text.c_str(), cflags);
}

// The leading fields of TRE 0.8.0's compiled automaton (its struct tnfa),
// whose counts of states and tags size the block its matchers take from the
// stack.
struct TreAutomatonHead {
    void* transitions;
    unsigned int num_transitions;
    void* initial;
    void* final_state;
    void* submatch_data;
    char* firstpos_chars;
    int first_char;
    unsigned int num_submatches;
    void* tag_directions;
    int* minimal_tags;
    int num_tags;
    int num_minimals;
    int end_tag;
    int num_states;
    int cflags;
    int have_backrefs;
    int have_approx;
};

// The compiled automaton's head, where it reads as TRE 0.8.0's (its flags
// and kind agree with what TRE's own calls say); nullptr otherwise.
const TreAutomatonHead* automaton_head(const regex_t& re, int cflags) {
    const auto* head = static_cast<const TreAutomatonHead*>(re.value);
    if (head == nullptr || head->have_backrefs != tre_have_backrefs(&re) ||
        head->have_approx != tre_have_approx(&re) || head->num_states < 0 || head->num_tags < 0 ||
        (head->cflags & (REG_EXTENDED | REG_ICASE)) != cflags) {
        return nullptr;
    }
    return head;
}

// Stack that TRE's matcher takes for one search with the compiled pattern
// (the block it allocates with alloca before reading the text, and the tag
// array of the call around it).
std::uint64_t matcher_stack_bytes(const TreAutomatonHead& head) {
    const std::uint64_t states = static_cast<std::uint64_t>(head.num_states);
    const std::uint64_t tags = static_cast<std::uint64_t>(head.num_tags);
    const std::uint64_t tag_array = 4 * tags;
    std::uint64_t block = 0;
    if (head.have_backrefs) {
        // The backtracking matcher's fixed arrays; its backtracking stack
        // grows with the text, in blocks of about a KiB.
        block = tag_array + 8 * std::uint64_t{head.num_submatches} + 4 * states + 2048;
    } else if (head.have_approx) {
        // Two reach tables of 144-byte entries, two tag arrays per state.
        block = 2 * 144 * states + (2 * states + 1) * tag_array + 24;
    } else {
        // Two reach tables of 16-byte entries (one more than the states), a
        // position table, two tag arrays per state.
        block = 2 * 16 * (states + 1) + 16 * states + 2 * states * tag_array + tag_array + 32;
    }
    return block + tag_array;
}

// TRE's approximate matcher queues the states it has reached at a position
// in a ring of this many entries on its stack, and fills it from the start
// without a check before it wraps: an automaton of this many states or more
// can write past the ring, and the engine then crashes or never returns
// (a{~1} followed by 510 b's, on a text that matches it). One of fewer
// states stays inside it.
constexpr int APPROXIMATE_QUEUE_ENTRIES = 512;

// Whether a search with the compiled pattern could overrun what TRE's
// matcher gives itself: the stack this thread has left, or the approximate
// matcher's queue.
bool search_overruns(const regex_t& re, int cflags) {
    const TreAutomatonHead* head = automaton_head(re, cflags);
    if (head == nullptr) return false;
    if (head->have_approx && head->num_states >= APPROXIMATE_QUEUE_ENTRIES) return true;
    return matcher_stack_bytes(*head) + STACK_RESERVE_BYTES > stack_left();
}

// The approximate bounds whose costs TRE's matcher keeps.
constexpr std::uint64_t APPROXIMATE_BOUNDS_MAX = 3;

// TRE's code for a fault in `probe`, the text without its counts, which
// holds the same faults in the same order and costs TRE nothing to expand;
// `otherwise` when TRE finds none.
int fault_without_counts(const std::string& probe, int cflags, int otherwise) {
    auto compiled = std::make_unique<TrePattern>();
    int result = compile_within_budget(compiled->re, probe, cflags);
    if (result == 0) {
        CompiledPattern released_at_return(compiled.release());
        return otherwise;
    }
    return result == TRE_BADBR ? classify_bad_bound(probe) : result;
}

// Whether the TRE text, compiled as it is, would expand its bounds beyond
// what a request may take, copy an approximate bound (which crashes TRE's
// compiler) or leave approximate settings unset (which its matcher reads);
// then a fault that TRE finds in the text is reported as it would have been,
// and the answer is otherwise out of memory, or a bad pattern for the
// approximate bounds. A text whose counts are all 1 or less is too large
// in itself (a long pattern), not through its bounds, and goes to TRE.
std::optional<int> refuse_expansion(const std::string& tre_text,
                                    const std::optional<TreCharacters>& chars, int cflags) {
    // A text that is not characters of the locale TRE refuses as it reads it.
    const ExpansionEstimate estimate =
        chars ? estimate_expansion(*chars, (cflags & REG_ICASE) != 0) : ExpansionEstimate{};
    int refusal = TRE_ESPACE;
    if (estimate.copies_approximate || estimate.approximate_unset ||
        estimate.approximate_bounds > APPROXIMATE_BOUNDS_MAX)
        refusal = TRE_BADPAT;
    else if (!expansion_too_large(estimate))
        return std::nullopt;
    const std::string probe = text_without_counts(tre_text);
    if (probe != tre_text) return fault_without_counts(probe, cflags, refusal);
    if (refusal != TRE_BADPAT) return std::nullopt;
    // Settings left unset harm only the matcher, so TRE may read the text
    // for its own faults; copies would crash its compiler.
    if (estimate.copies_approximate) return refusal;
    return fault_without_counts(tre_text, cflags, refusal);
}

// The answer to a text that refers to a group not closed before the
// reference: TRE checks its references once it has read the whole pattern,
// so a fault it finds while reading keeps TRE's own code.
int refuse_back_reference(const std::string& tre_text, int cflags) {
    return fault_without_counts(text_without_counts(tre_text), cflags, TRE_ESUBREG);
}

}  // namespace

std::variant<CompiledPattern, std::string> compile_regex(std::string_view pattern,
                                                         std::string_view flags) {
    RegexFlags f = parse_flags(flags);
    std::string text = f.extended ? std::string(pattern) : translate_bre(pattern);
    auto failure = [&](const std::string& inner) {
        std::string message = "compile error: ";
        message += inner;
        message += " (pattern=";
        message += pattern;
        message += ')';
        return message;
    };
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        return failure("NUL in pattern: nul byte found in provided data at position: " +
                       std::to_string(nul));
    }
    int cflags = REG_EXTENDED | (f.icase ? REG_ICASE : 0);
    TextForTre rewritten = text_for_tre(text);
    const std::string& tre_text = rewritten.changed ? rewritten.text : text;
    // Read once in the locale's characters, for the back-reference scan and
    // the expansion estimate.
    const std::optional<TreCharacters> chars = tre_characters(tre_text);
    // TRE would read a character it never wrote; it refuses text it cannot
    // convert with REG_BADPAT before reading any of it.
    if (chars && chars->ends_inside_character)
        return failure("TRE compile error code " + std::to_string(TRE_BADPAT));
    const std::optional<std::string> shape = tre_shape(tre_text, chars);
    const BackReferences references = scan_back_references(shape ? *shape : tre_text);
    if (references.to_unclosed_group)
        return failure("TRE compile error code " +
                       std::to_string(refuse_back_reference(tre_text, cflags)));
    if (std::optional<int> refused = refuse_expansion(tre_text, chars, cflags))
        return failure("TRE compile error code " + std::to_string(*refused));
    auto compiled = std::make_unique<TrePattern>();
    // `tre_text` is NUL-terminated by std::string and holds no other NUL.
    int result = compile_within_budget(compiled->re, tre_text, cflags);
    if (result != 0) {
        // A pattern that failed to compile holds nothing to release.
        if (result == TRE_BADBR) result = classify_bad_bound(tre_text);
        return failure("TRE compile error code " + std::to_string(result));
    }
    CompiledPattern pattern_compiled(compiled.release());
    // TRE's backtracking matcher has no bound on such a search; like a
    // pattern TRE cannot build within bounds, it is out of space.
    if (references.repeats_empty_reference)
        return failure("TRE compile error code " + std::to_string(TRE_ESPACE));
    // TRE's matchers take their working space from the stack without a
    // check; a search that would need more than they have is out of memory
    // just as a compile is.
    if (search_overruns(pattern_compiled->re, cflags))
        return failure("TRE compile error code " + std::to_string(TRE_ESPACE));
    pattern_compiled->reads_before_start = has_word_assertion(text);
    pattern_compiled->back_references = references.any;
    pattern_compiled->ascii = std::all_of(tre_text.begin(), tre_text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    });
    return pattern_compiled;
}

}  // namespace brindlecap::shell
