#include "expansion.h"

#include "limits.h"
#include "tre_syntax.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

namespace brindlecap::shell {

namespace {

using Count = std::uint64_t;

// Far above every limit, and small enough that a sum or a product of two
// saturated counts cannot wrap.
constexpr Count SATURATED = Count{1} << 40;

Count add(Count a, Count b) { return std::min(a + b, SATURATED); }
Count mul(Count a, Count b) {
    if (a == 0 || b == 0) return 0;
    if (a >= SATURATED || b >= SATURATED) return SATURATED;
    return std::min(a * b, SATURATED);
}

// One sub-expression after expansion. A state reached through k bracket
// items sits k times in each position set, and each entry gets its own
// transitions; `last_weight` sums k * k over the states of the last set,
// `last_degree` sums k * k times the transitions the state already has, so
// that `slot_scans` can follow what later transitions add to those states.
struct Cost {
    Count nodes = 0;
    Count scans = 0;
    Count first = 0;         // entries of the first set
    Count first_states = 0;  // distinct states among `first`
    Count last = 0;          // entries of the last set
    Count last_weight = 0;
    Count last_degree = 0;
    bool nullable = true;
    // Nodes that TRE's walk for the empty match visits in this piece (when
    // it is nullable), and the visits of all such walks inside it.
    Count walk = 1;
    Count walks = 0;
    // TRE's tags: those its walk for the empty match collects (copies share
    // them, so this is an upper bound), the tags the entries of the first
    // and last sets carry in all (TRE appends without removing duplicates),
    // and the tags it has written into the arrays of set entries and
    // transitions inside.
    Count walk_tags = 0;
    Count first_tags = 0;
    Count first_state_tags = 0;  // over the first entry of each state only
    Count last_tags = 0;
    Count set_tags = 0;
    Count transition_tags = 0;
    bool copies_approximate = false;  // a repetition copies a bound with approximate settings
    // TRE keeps approximate-matching settings on positions. The piece's
    // empty match passes settings (it is nullable and crosses such a bound),
    // and some of its first or last positions carry settings.
    bool empty_settings = false;
    bool first_settings = false;
    bool last_settings = false;
    bool approximate_unset = false;  // see ExpansionEstimate
    Count approximate_bounds = 0;    // bounds with approximate-matching settings in it
};

// What a combination of two pieces holds of approximate bounds.
void merge_approximate(Cost& c, const Cost& left, const Cost& right) {
    c.copies_approximate = left.copies_approximate || right.copies_approximate;
    c.approximate_unset = left.approximate_unset || right.approximate_unset;
    c.approximate_bounds = add(left.approximate_bounds, right.approximate_bounds);
}

// Where a nullable piece passes settings, TRE gives them to the positions
// of the sets it joins across it (the first positions of both sides after
// a nullable left side, the last ones before a nullable right side). A
// position that carries settings already gets a new array, into which TRE
// writes only the fields the settings given set, leaving the others as the
// allocator left them; the settings a bound starts with leave fields unset.
bool leaves_settings_unset(const Cost& left, const Cost& right) {
    return (left.nullable && left.empty_settings &&
            (left.first_settings || right.first_settings)) ||
           (right.nullable && right.empty_settings && (left.last_settings || right.last_settings));
}

// The settings fields of `left` followed by `right`.
void join_settings(Cost& c, const Cost& left, const Cost& right) {
    c.empty_settings = c.nullable && (left.empty_settings || right.empty_settings);
    c.first_settings =
        left.first_settings ||
        (left.nullable && (right.first_settings || (left.empty_settings && right.first > 0)));
    c.last_settings =
        right.last_settings ||
        (right.nullable && (left.last_settings || (right.empty_settings && left.last > 0)));
    c.approximate_unset = c.approximate_unset || leaves_settings_unset(left, right);
}

// The settings fields of a piece under a bound with settings: TRE puts a
// node that sets them before it and one that restores the settings around it
// after it. The restoring node gives every field, so only the joins with the
// setting node can leave fields unset. They are reckoned from the piece the
// bound applies to, optional where its counts allow no repeat (TRE takes
// the other counts as limits, and no copy made for them was seen to leave
// settings unset). Settings on a piece without characters (`{~1}` alone,
// `(){~1}`, `\>{~1}`) end up partly unset where the pattern joins that piece
// with others (`({~1}|a|b)`, `b|{4~1}|c`), by a path of TRE's not followed
// here: such settings do nothing, so they count as unset.
Cost with_settings(const Cost& operand) {
    Cost setting;  // no positions; its empty match passes the settings
    setting.empty_settings = true;
    Cost set;  // the setting node followed by the piece
    set.nullable = operand.nullable;
    join_settings(set, setting, operand);
    Cost c;
    c.approximate_unset = set.approximate_unset ||
                          (set.nullable && set.empty_settings && set.first_settings) ||
                          (operand.first == 0 && operand.last == 0);
    c.empty_settings = set.empty_settings;
    c.first_settings = set.first_settings;
    c.last_settings = set.last_settings || operand.last > 0;
    return c;
}

Cost empty_cost() {
    Cost c;
    c.nodes = 1;
    return c;
}

// The tag TRE puts where a group begins; the group's end takes the tag of
// whatever follows it.
Cost tag_cost() {
    Cost c = empty_cost();
    c.walk_tags = 1;
    return c;
}

// A copy TRE makes with the tags turned into empty nodes.
Cost without_tags(Cost c) {
    c.walk_tags = c.first_tags = c.first_state_tags = c.last_tags = c.set_tags = c.transition_tags =
        0;
    return c;
}

// A state matched through `items` character ranges (one for a literal).
Cost state_cost(Count items) {
    Cost c;
    c.nodes = mul(2, items);
    c.first = c.last = items;
    c.first_states = 1;
    c.last_weight = mul(items, items);
    c.nullable = false;
    c.walk = 0;
    return c;
}

// Every entry of `from`'s last set gets a transition to every entry of a
// first set in `count` states. TRE fills one slot per state (it skips an
// entry of the state it has just joined), and each slot it fills costs a
// scan over the state's filled ones.
void join_last(Cost& from, Count count, Count state_tags) {
    // A filled transition holds the tags of both entries it joins.
    from.transition_tags =
        add(from.transition_tags, add(mul(from.last_tags, count), mul(from.last, state_tags)));
    from.scans = add(from.scans, add(mul(mul(2, count), from.last_degree),
                                     mul(mul(count, count), from.last_weight)));
    from.last_degree = add(from.last_degree, mul(count, from.last_weight));
}

Cost catenation(Cost left, const Cost& right) {
    join_last(left, right.first_states, right.first_state_tags);
    Cost c;
    c.nodes = add(add(left.nodes, right.nodes), 1);
    c.scans = add(left.scans, right.scans);
    c.first = left.nullable ? add(left.first, right.first) : left.first;
    c.first_states = left.nullable ? add(left.first_states, right.first_states) : left.first_states;
    c.last = right.nullable ? add(left.last, right.last) : right.last;
    c.last_weight = right.nullable ? add(left.last_weight, right.last_weight) : right.last_weight;
    c.last_degree = right.nullable ? add(left.last_degree, right.last_degree) : right.last_degree;
    c.nullable = left.nullable && right.nullable;
    // TRE walks a nullable side twice (to count its tags, then to collect
    // them) each time it joins it to the other side.
    c.walks = add(add(left.walks, right.walks),
                  mul(2, add(left.nullable ? left.walk : 0, right.nullable ? right.walk : 0)));
    c.walk = c.nullable ? add(add(left.walk, right.walk), 1) : 0;
    c.walk_tags = c.nullable ? add(left.walk_tags, right.walk_tags) : 0;
    // Past a nullable side, each entry of the other side's set gets a new
    // array with that side's tags appended.
    c.first_tags = left.nullable ? add(add(left.first_tags, right.first_tags),
                                       mul(right.first, left.walk_tags))
                                 : left.first_tags;
    c.first_state_tags = left.nullable ? add(add(left.first_state_tags, right.first_state_tags),
                                             mul(right.first_states, left.walk_tags))
                                       : left.first_state_tags;
    c.last_tags = right.nullable
                      ? add(add(left.last_tags, right.last_tags), mul(left.last, right.walk_tags))
                      : right.last_tags;
    c.transition_tags = add(left.transition_tags, right.transition_tags);
    c.set_tags = add(add(left.set_tags, right.set_tags),
                     add(left.nullable ? c.first_tags : 0, right.nullable ? c.last_tags : 0));
    merge_approximate(c, left, right);
    join_settings(c, left, right);
    return c;
}

Cost alternation(const Cost& left, const Cost& right) {
    Cost c;
    c.nodes = add(add(left.nodes, right.nodes), 1);
    c.scans = add(left.scans, right.scans);
    c.first = add(left.first, right.first);
    c.first_states = add(left.first_states, right.first_states);
    c.last = add(left.last, right.last);
    c.last_weight = add(left.last_weight, right.last_weight);
    c.last_degree = add(left.last_degree, right.last_degree);
    c.nullable = left.nullable || right.nullable;
    // The walk takes the first nullable alternative only.
    c.walks = add(left.walks, right.walks);
    c.walk = c.nullable ? add(left.nullable ? left.walk : right.walk, 1) : 0;
    c.walk_tags = c.nullable ? (left.nullable ? left.walk_tags : right.walk_tags) : 0;
    c.first_tags = add(left.first_tags, right.first_tags);
    c.first_state_tags = add(left.first_state_tags, right.first_state_tags);
    c.last_tags = add(left.last_tags, right.last_tags);
    c.transition_tags = add(left.transition_tags, right.transition_tags);
    c.set_tags = add(add(left.set_tags, right.set_tags), add(c.first_tags, c.last_tags));
    merge_approximate(c, left, right);
    // TRE joins the two sides without settings; the empty match takes the
    // left side where it can.
    c.empty_settings = c.nullable && (left.nullable ? left.empty_settings : right.empty_settings);
    c.first_settings = left.first_settings || right.first_settings;
    c.last_settings = left.last_settings || right.last_settings;
    return c;
}

// An iteration TRE keeps as a node (counts of at most 1): a loop back from
// the last positions to the first ones when the maximum is open.
Cost loop(Cost arg, int min, int max) {
    if (max < 0) join_last(arg, arg.first_states, arg.first_state_tags);
    arg.nodes = add(arg.nodes, 1);
    arg.walk = arg.nullable ? add(arg.walk, 1) : 1;
    if (!arg.nullable) arg.walk_tags = 0;
    arg.nullable = min == 0 || arg.nullable;
    return arg;
}

// TRE's expansion of a bounded repetition: `min` copies in a row, then
// either one copy under a loop or `max - min` nested optional copies. With
// approximate-matching settings the optional copies cost as one (measured:
// `(||||){255}{128,255~1}` takes as long as `(||||){255}{128~1}`, and
// `((a*){64}){0,255~1}` 20 ms where `((a*){64}){0,255}` takes a minute).
Cost expanded(const Cost& arg, int min, int max, bool approximate) {
    std::optional<Cost> mandatory;
    // All but the last of the copies in a row lose their tags.
    const Cost stripped = without_tags(arg);
    for (int j = 0; j < min; ++j) {
        const Cost& copy = j + 1 < min ? stripped : arg;
        mandatory = mandatory ? catenation(*mandatory, copy) : copy;
    }
    std::optional<Cost> optional;
    if (max < 0) {
        optional = loop(arg, 0, -1);
    } else if (approximate) {
        if (max > min) optional = loop(arg, 0, 1);
    } else {
        for (int j = min; j < max; ++j) {
            Cost tail = optional ? catenation(arg, *optional) : arg;
            optional = alternation(empty_cost(), tail);
        }
    }
    if (!mandatory) return optional ? *optional : empty_cost();
    return optional ? catenation(*mandatory, *optional) : *mandatory;
}

// A repetition: counts of at most 1 stay a node, others are expanded.
Cost repetition(const Cost& arg, int min, int max, bool approximate) {
    if (min <= 1 && max <= 1) return loop(arg, min, max);
    Cost copied = expanded(arg, min, max, approximate);
    // TRE's copy of an approximate bound crashes its compiler.
    copied.copies_approximate = copied.copies_approximate || arg.approximate_bounds > 0;
    return copied;
}

// The nodes TRE puts around a group that reports its position.
Cost capture(const Cost& arg) { return catenation(catenation(tag_cost(), arg), empty_cost()); }

using Text = TreCharacters;

bool has_case(wint_t c) { return std::iswupper(c) || std::iswlower(c); }

constexpr Count MAX_BRACKET_ITEMS = 2048;  // TRE gives up beyond this many

// The ranges TRE adds for the other case of [min, max].
Count case_ranges(wint_t min, wint_t max) {
    Count ranges = 0;
    while (min <= max && ranges < MAX_BRACKET_ITEMS) {
        if (std::iswlower(min)) {
            wint_t current = std::towupper(min++);
            while (std::iswlower(min) && std::towupper(min) == current + 1 && min <= max)
                current = std::towupper(min++);
            ++ranges;
        } else if (std::iswupper(min)) {
            wint_t current = std::towlower(min++);
            while (std::iswupper(min) && std::towlower(min) == current + 1 && min <= max)
                current = std::towlower(min++);
            ++ranges;
        } else {
            ++min;
        }
    }
    return ranges;
}

// The ranges TRE makes of a character class in byte mode.
Count class_ranges(std::wctype_t type, bool icase) {
    Count ranges = 0;
    bool inside = false;
    for (wint_t c = 0; c < 256; ++c) {
        bool member = std::iswctype(c, type) || (icase && (std::iswctype(std::towlower(c), type) ||
                                                           std::iswctype(std::towupper(c), type)));
        if (member && !inside) ++ranges;
        inside = member;
    }
    return ranges;
}

// The items TRE makes of a bracket expression that it accepts.
Count bracket_items(const Token& bracket, const std::vector<BracketItem>& read, bool icase,
                    bool byte_mode) {
    Count items = 0;
    for (const BracketItem& item : read) {
        if (item.type != 0) {
            if (byte_mode) {
                items = add(items, class_ranges(item.type, icase));
            } else if (!bracket.negated) {
                items = add(items, 1);
            }
            continue;
        }
        items = add(items, 1);
        if (icase) items = add(items, case_ranges(item.min, item.max));
    }
    if (bracket.negated) items = add(items, 1);
    return std::clamp<Count>(items, 1, MAX_BRACKET_ITEMS);
}

// The state of a bracket expression that TRE accepts, from its items.
Cost bracket_cost(const Token& bracket, const std::vector<BracketItem>& items, bool icase,
                  bool byte_mode) {
    return state_cost(bracket_items(bracket, items, icase, byte_mode));
}

// The bracket body that TRE puts in place of \w \W \s \S \d \D.
std::optional<std::u32string_view> class_escape(char32_t c) {
    switch (c) {
        case U'w': return U"[[:alnum:]_]";
        case U'W': return U"[^[:alnum:]_]";
        case U's': return U"[[:space:]]";
        case U'S': return U"[^[:space:]]";
        case U'd': return U"[[:digit:]]";
        case U'D': return U"[^[:digit:]]";
        default: return std::nullopt;
    }
}

struct Flags {
    bool icase = false;
    bool newline = false;
};

// A group being read: the alternatives finished so far and the branch
// being read.
struct Frame {
    std::optional<Cost> alternatives;
    std::optional<Cost> branch;
    bool capturing = false;
    Flags saved;
};

Cost frame_result(const Frame& frame) {
    Cost branch = frame.branch ? *frame.branch : empty_cost();
    return frame.alternatives ? alternation(*frame.alternatives, branch) : branch;
}

void append(Frame& frame, const Cost& piece) {
    frame.branch = frame.branch ? catenation(*frame.branch, piece) : piece;
}

// The counts of a bound as the model takes them: -1 where there are none,
// and at most 256, since anything above 255 is refused.
int count_of(const std::optional<std::uint64_t>& count) {
    return count ? static_cast<int>(std::min<std::uint64_t>(*count, 256)) : -1;
}

struct Parser {
    const Text& text;
    std::size_t i = 0;
    int depth = 0;
    Flags flags;
    std::vector<Frame> frames;
    bool too_deep = false;           // more open groups than the estimate keeps
    std::vector<BracketItem> items;  // of the bracket expression last read as an atom

    Token token_at(std::size_t at) const { return next_token(text.chars, at); }

    Cost literal_cost(char32_t c) const { return state_cost(flags.icase && has_case(c) ? 2 : 1); }

    // Applies the repetition operators at `i` to `atom`; false where TRE
    // refuses one.
    bool postfix(Cost& atom) {
        while (i < text.chars.size()) {
            const Token token = token_at(i);
            const bool counted = token.kind == TokenKind::bound;
            if (!counted && token.kind != TokenKind::star && token.kind != TokenKind::plus &&
                token.kind != TokenKind::question)
                return true;
            if (token.refused) return false;
            i = token.lazy ? token.end + 1 : token.end;
            if (!counted) {
                atom = loop(atom, token.kind == TokenKind::plus ? 1 : 0,
                            token.kind == TokenKind::question ? 1 : -1);
                continue;
            }
            const int min = count_of(token.bound.min);
            const int max = count_of(token.bound.max);
            if (min == 0 && max == 0) {
                atom = empty_cost();
            } else if (token.bound.approximate) {
                // Settings without counts repeat once.
                const bool has_counts = min >= 0 || max >= 0;
                const Cost settings =
                    with_settings(has_counts && min <= 0 ? loop(atom, 0, 1) : atom);
                atom =
                    repetition(atom, has_counts ? std::max(min, 0) : 1, has_counts ? max : 1, true);
                atom.approximate_unset = atom.approximate_unset || settings.approximate_unset;
                atom.empty_settings = settings.empty_settings;
                atom.first_settings = settings.first_settings;
                atom.last_settings = settings.last_settings;
                atom.approximate_bounds = add(atom.approximate_bounds, 1);
            } else if (min >= 0 || max >= 0) {
                atom = repetition(atom, min, max, false);
            }
        }
        return true;
    }

    // Opens a group; `capturing` when it reports a position.
    void open(bool capturing, Flags inside) {
        if (frames.size() >= MAX_OPEN_GROUPS) too_deep = true;
        frames.push_back(Frame{std::nullopt, std::nullopt, capturing, flags});
        flags = inside;
    }

    // The atom that `token` at `i` starts: a group opens a frame and yields
    // nothing yet. nullopt with `fault` set where TRE refuses the text.
    std::optional<Cost> atom(const Token& token, bool& fault) {
        if (token.refused) {
            fault = true;
            return std::nullopt;
        }
        const std::size_t start = i;
        i = token.end;
        switch (token.kind) {
            case TokenKind::star:
            case TokenKind::plus:
            case TokenKind::question:
            case TokenKind::bound:
            case TokenKind::alternation: i = start; return empty_cost();
            case TokenKind::open_group:
                ++depth;
                open(true, flags);
                return std::nullopt;
            case TokenKind::open_plain_group:
            case TokenKind::set_flags:
            case TokenKind::comment: {
                // The flags hold for the rest of the enclosing group, or for
                // the group that the ':' opens.
                if (token.kind == TokenKind::open_plain_group) ++depth;
                Flags inside = flags;
                inside.icase = token.icase.value_or(inside.icase);
                inside.newline = token.newline.value_or(inside.newline);
                open(false, inside);
                return std::nullopt;
            }
            case TokenKind::close_group:
                if (depth > 0) {
                    i = start;
                    return empty_cost();
                }
                return literal_cost(U')');
            case TokenKind::bracket: return bracket_cost(token, items, flags.icase, text.byte_mode);
            case TokenKind::escape: return escape(text.chars[start + 1]);
            case TokenKind::hex_escape:
            case TokenKind::wide_hex_escape: return state_cost(1);
            case TokenKind::any:
                return flags.newline ? alternation(state_cost(1), state_cost(1)) : state_cost(1);
            case TokenKind::line_start:
            case TokenKind::line_end: return empty_cost();
            default: return literal_cost(text.chars[start]);
        }
    }

    Cost escape(char32_t c) {
        if (std::optional<std::u32string_view> body = class_escape(c)) {
            std::vector<BracketItem> class_items;
            const Token bracket = next_token(*body, 0, &class_items);
            return bracket_cost(bracket, class_items, flags.icase, text.byte_mode);
        }
        switch (c) {
            case U'b':
            case U'B':
            case U'<':
            case U'>': return empty_cost();
            default: return state_cost(1);  // \t \n \r \f \a \e and literals alike
        }
    }

    // After a piece: a '|' starts the next branch, a ')' closes the group
    // (when one is open), anything else is the next piece. False where TRE
    // refuses a repetition after a ')'.
    bool after_piece() {
        while (i < text.chars.size()) {
            const Token token = token_at(i);
            if (token.kind == TokenKind::alternation) {
                Frame& frame = frames.back();
                Cost branch = frame.branch ? *frame.branch : empty_cost();
                frame.alternatives =
                    frame.alternatives ? alternation(*frame.alternatives, branch) : branch;
                frame.branch.reset();
                ++i;
                return true;
            }
            if (token.kind != TokenKind::close_group || depth == 0) return true;
            --depth;
            ++i;
            if (!close()) return false;
        }
        return true;
    }

    // Closes the innermost group and appends it, with the repetitions
    // after it, to the enclosing branch; false where TRE refuses one.
    bool close() {
        Frame frame = frames.back();
        frames.pop_back();
        Cost group = frame_result(frame);
        if (frame.capturing) group = capture(group);
        flags = frame.saved;
        if (!postfix(group)) return false;
        append(frames.back(), group);
        return true;
    }

    std::optional<Cost> run() {
        frames.push_back(Frame{});
        while (true) {
            std::optional<Cost> piece = empty_cost();  // past the end
            if (i < text.chars.size()) {
                items.clear();
                const Token token = next_token(text.chars, i, &items);
                if (token.kind == TokenKind::literal_run) {
                    for (std::size_t k = token.inner_at; k < token.inner_end; ++k)
                        append(frames.back(), literal_cost(text.chars[k]));
                    i = token.end;
                    if (token.end == token.inner_end) break;  // \Q takes the rest
                    continue;
                }
                bool fault = false;
                piece = atom(token, fault);
                if (fault || too_deep) return std::nullopt;
                if (!piece) continue;  // a group opened
            }
            if (!postfix(*piece)) return std::nullopt;
            append(frames.back(), *piece);
            if (!after_piece()) return std::nullopt;
            if (i >= text.chars.size()) break;
        }
        while (frames.size() > 1) {
            Frame frame = frames.back();
            frames.pop_back();
            Cost group = frame_result(frame);
            if (frame.capturing) group = capture(group);
            append(frames.back(), group);
        }
        return catenation(capture(frame_result(frames.back())), state_cost(1));
    }
};

}  // namespace

ExpansionEstimate estimate_expansion(std::string_view tre_text, bool icase) {
    std::optional<Text> text = tre_characters(tre_text);
    if (!text) return {};
    return estimate_expansion(*text, icase);
}

ExpansionEstimate estimate_expansion(const TreCharacters& text, bool icase) {
    Parser parser{text, 0, 0, Flags{icase, false}, {}, false, {}};
    std::optional<Cost> cost = parser.run();
    ExpansionEstimate estimate;
    if (parser.too_deep) {
        estimate.too_deep = true;
        return estimate;
    }
    if (!cost) return {};
    estimate.nodes = cost->nodes;
    estimate.slot_scans = cost->scans;
    estimate.empty_walks = cost->walks;
    estimate.tags = add(cost->set_tags, cost->transition_tags);
    estimate.copies_approximate = cost->copies_approximate;
    estimate.approximate_unset = cost->approximate_unset;
    estimate.approximate_bounds = cost->approximate_bounds;
    return estimate;
}

bool expansion_too_large(const ExpansionEstimate& estimate) {
    return estimate.too_deep || estimate.nodes > NODE_LIMIT || estimate.tags > TAG_LIMIT ||
           estimate.slot_scans > SLOT_SCAN_LIMIT || estimate.empty_walks > EMPTY_WALK_LIMIT;
}

}  // namespace brindlecap::shell
