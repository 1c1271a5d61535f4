// The sql rules: a line's column from the blocks open above it and from the
// statement in progress.
//
// The state holds a stack of frames, one per open block, each with the
// column of the line that opened it.  A line that closes a block (END ...)
// goes to that column; a line inside goes to the block's body, a step in;
// a middle word (ELSE, ELSIF, EXCEPTION, UNTIL) to the block's own column,
// WHEN of a CASE statement or an exception section a step in with its body a
// step further.  A line inside a statement that spans lines is a
// continuation: kept at its own indentation relative to the statement's first
// line when it has some beyond it, else one step in (clause words of a query
// at the statement's level, the contents of parentheses and CASE expressions
// a step in from the line that opened them).
//
// T-SQL's IF, ELSE and WHILE take one statement or a BEGIN ... END as their
// body, and its statements need no terminator: a line that begins with a
// statement's keyword ends the statement above.  A T-SQL IF whose body is
// complete stays on the stack, done, until the next line shows whether an
// ELSE follows.
#include "sql_rules.h"

#include <algorithm>
#include <cstring>

#include "lexer.h"

namespace reindent::sql {

namespace {

enum Kind : uint8_t {
    k_none,
    k_block,   // BEGIN ... END
    k_try,     // BEGIN TRY ... END TRY
    k_catch,   // BEGIN CATCH ... END CATCH
    k_decl,    // DECLARE section before a BEGIN (PL/pgSQL, PL/SQL)
    k_routine, // a routine's body under AS / IS, before its BEGIN (PL/SQL, T-SQL)
    k_package, // a package (or type body) under AS / IS: its members
    k_dollar,  // a PL/pgSQL routine body between dollar quotes
    k_if,      // IF ... THEN ... END IF
    k_case,    // CASE statement ... END CASE
    k_loop,    // LOOP ... END LOOP
    k_while,   // WHILE ... DO | LOOP ... END WHILE | END LOOP
    k_repeat,  // REPEAT ... UNTIL ... END REPEAT
    k_for,     // FOR ... DO | LOOP ... END FOR | END LOOP
    k_tif,     // T-SQL IF: one statement or a BEGIN ... END
    k_telse,   // T-SQL ELSE
    k_twhile,  // T-SQL WHILE
};

enum FrameFlags : uint8_t {
    f_arm = 1,   // CASE / exception section: inside a WHEN ... THEN arm
    f_exc = 2,   // block: in its EXCEPTION section
    f_stmts = 4, // routine: a statement came before any BEGIN
    f_done = 8,  // T-SQL IF: its body is complete (an ELSE may follow)
    f_body = 16, // T-SQL IF / ELSE / WHILE: the condition is over, the body began
    f_flat = 32, // exception section begun EXCEPTION WHEN ...: its arms at its level
};

enum LevelKind : uint8_t { l_paren = 1, l_case = 2 };

enum StatementFlags : uint32_t {
    s_open = 1,          // a statement is in progress
    s_header = 2,        // it is the header of the top frame (IF ... THEN, WHILE ... DO)
    s_routine = 4,       // it is a routine's header (AS / IS opens its body)
    s_package = 8,       // ... of a package or type body
    s_trigger = 16,      // ... of a trigger
    s_view = 32,         // CREATE VIEW / TABLE: AS is followed by a query
    s_query = 64,        // a query: FROM, WHERE ... sit at its level
    s_seen_select = 128, // the query's SELECT / VALUES came
    s_seen_set = 256,    // UPDATE's SET came
    s_after_as = 512,    // a routine's AS / IS was the last token: a body or a string follows
    s_after_end = 1024,  // END ... was the last token: a name may follow on the line
};

// Codes of `previous` beside the keywords.
constexpr uint8_t p_operand = 250; // a name, number, string or variable
constexpr uint8_t p_close = 251;   // )
constexpr uint8_t p_demand = 252;  // , ( or an operator: the statement goes on

// Hints at the dialect and what they are worth.
enum : int { d_mysql = 0, d_db2 = 1, d_postgres = 2, d_oracle = 3, d_tsql = 4 };

inline int64_t add_columns(int64_t a, int64_t b)
{
    constexpr int64_t limit = INT64_MAX / 4;
    return std::min(a + b, limit);
}

int64_t leading_width(std::string_view line, const Options &o, size_t &white)
{
    int64_t width = 0;
    size_t i = 0;
    for (; i < line.size(); ++i) {
        if (line[i] == ' ') {
            ++width;
        } else if (line[i] == '\t') {
            width += o.tab_width;
        } else {
            break;
        }
    }
    white = i;
    return width;
}

Dialect effective(const State &s, const Options &o)
{
    return o.dialect != Dialect::automatic ? o.dialect : static_cast<Dialect>(s.guess);
}

bool tsql_like(Dialect d)
{
    return d == Dialect::tsql || d == Dialect::automatic;
}

// The stored frame i, or for depths beyond the storage a plain block a step
// further in per level.
Frame frame_at(const State &s, uint32_t i, int64_t step)
{
    if (i < max_frames) {
        return s.frames[i];
    }
    Frame f{};
    f.kind = i + 1 == s.depth && s.deep_kind ? s.deep_kind : static_cast<uint8_t>(k_block);
    f.column =
        add_columns(s.frames[max_frames - 1].column,
                    step * static_cast<int64_t>(std::min<uint32_t>(i - max_frames + 1, 1u << 20)));
    return f;
}

Level level_at(const State &s, uint32_t i, int64_t step)
{
    if (i < max_levels) {
        return s.levels[i];
    }
    Level l{};
    l.kind = l_paren;
    const int64_t extra =
        step * static_cast<int64_t>(std::min<uint32_t>(i - max_levels + 1, 1u << 20));
    l.open = add_columns(s.levels[max_levels - 1].open, extra);
    l.base = add_columns(l.open, step);
    return l;
}

bool in_case_expression(const State &s)
{
    if (s.level_depth > max_levels) {
        return false;
    }
    for (uint32_t i = 0; i < s.level_depth; ++i) {
        if (s.levels[i].kind == l_case) {
            return true;
        }
    }
    return false;
}

bool blockish(uint8_t kind)
{
    return kind == k_block || kind == k_try || kind == k_catch;
}

bool demanding(uint8_t previous)
{
    switch (previous) {
    case p_demand:
    case kw_and:
    case kw_or:
    case kw_not:
    case kw_in:
    case kw_like:
    case kw_between:
    case kw_for:
    case kw_as:
    case kw_union:
    case kw_all:
    case kw_except:
    case kw_intersect:
    case kw_minus:
    case kw_select:
    case kw_from:
    case kw_where:
    case kw_join:
    case kw_set:
    case kw_into:
    case kw_values:
    case kw_by:
    case kw_then:
    case kw_else:
    case kw_when:
    case kw_case:
    case kw_top:
    case kw_distinct:
    case kw_having:
    case kw_is:
    case kw_with:
    case kw_declare:
    case kw_left:
    case kw_right:
    case kw_inner:
    case kw_outer:
    case kw_cross:
    case kw_full:
    case kw_using:
    case kw_returns:
    case kw_if:
    case kw_while:
    case kw_insert:
    case kw_update:
    case kw_delete:
    case kw_merge:
    case kw_exec:
    case kw_execute:
    case kw_order:
    case kw_group: return true;
    default: return false;
    }
}

// Keywords that begin a T-SQL statement.
bool tsql_statement_word(uint8_t kw)
{
    switch (kw) {
    case kw_select:
    case kw_insert:
    case kw_update:
    case kw_delete:
    case kw_merge:
    case kw_set:
    case kw_declare:
    case kw_if:
    case kw_else:
    case kw_while:
    case kw_begin:
    case kw_end:
    case kw_print:
    case kw_exec:
    case kw_execute:
    case kw_return:
    case kw_raiserror:
    case kw_throw:
    case kw_truncate:
    case kw_create:
    case kw_alter:
    case kw_drop:
    case kw_open:
    case kw_close:
    case kw_fetch:
    case kw_deallocate:
    case kw_commit:
    case kw_rollback:
    case kw_save:
    case kw_break:
    case kw_continue:
    case kw_goto:
    case kw_waitfor:
    case kw_with:
    case kw_use:
    case kw_grant:
    case kw_revoke:
    case kw_deny:
    case kw_bulk: return true;
    default: return false;
    }
}

// Words that begin a clause of a query, at the query's level.
bool clause_word(uint8_t kw, uint8_t first)
{
    switch (kw) {
    case kw_from:
    case kw_where:
    case kw_group:
    case kw_order:
    case kw_having:
    case kw_limit:
    case kw_offset:
    case kw_union:
    case kw_intersect:
    case kw_except:
    case kw_minus:
    case kw_into:
    case kw_values:
    case kw_join:
    case kw_left:
    case kw_right:
    case kw_inner:
    case kw_outer:
    case kw_cross:
    case kw_full:
    case kw_natural:
    case kw_returning:
    case kw_window:
    case kw_output:
    case kw_option:
    case kw_using:
    case kw_fetch:
    case kw_for: return true;
    // WITH ... AS (...) UPDATE ... SET, or MERGE ... WHEN.
    case kw_set: return first == kw_update || first == kw_with;
    case kw_when: return first == kw_merge || first == kw_with;
    case kw_on: return first == kw_merge;    // MERGE ... USING ... ON
    case kw_bulk: return first == kw_select; // PL/SQL's BULK COLLECT INTO
    default: return false;
    }
}

// END's second word and the frames it closes.
bool end_matches(uint8_t end_kind, uint8_t kind)
{
    switch (end_kind) {
    case kw_none:
        return kind == k_block || kind == k_decl || kind == k_routine || kind == k_package;
    case kw_if: return kind == k_if;
    case kw_loop: return kind == k_loop || kind == k_while || kind == k_for;
    case kw_while: return kind == k_while;
    case kw_repeat: return kind == k_repeat;
    case kw_for: return kind == k_for;
    case kw_case: return kind == k_case;
    case kw_try: return kind == k_try;
    case kw_catch: return kind == k_catch;
    default: return false;
    }
}

bool end_kind_word(uint8_t kw)
{
    return kw == kw_if || kw == kw_loop || kw == kw_while || kw == kw_repeat || kw == kw_for ||
           kw == kw_case || kw == kw_try || kw == kw_catch;
}

// DECLARE opens a section (PL/pgSQL, PL/SQL; alone on its line when the
// dialect is not known) rather than being a statement (MySQL, DB2, T-SQL).
bool declare_section(Dialect d, const Token &after)
{
    if (d == Dialect::postgres || d == Dialect::oracle) {
        return true;
    }
    return d == Dialect::automatic && (after.type == Tok::end || after.type == Tok::comment);
}

bool is_word(const Token &t, uint8_t kw)
{
    return t.type == Tok::word && t.kw == kw;
}

// A word that is not a keyword of the lexer's, in any letter case.
bool names(const Token &t, std::string_view upper)
{
    if (t.type != Tok::word || t.size != upper.size()) {
        return false;
    }
    for (size_t i = 0; i < upper.size(); ++i) {
        if ((t.begin[i] & ~0x20) != upper[i]) {
            return false;
        }
    }
    return true;
}
bool is_punct(const Token &t, char c)
{
    return t.type == Tok::punct && t.punct == c;
}

// BEGIN followed by this opens a block (not BEGIN TRANSACTION, BEGIN WORK,
// BEGIN DISTRIBUTED TRANSACTION or BEGIN;).
bool begin_opens(const Token &after)
{
    if (after.type == Tok::word) {
        return after.kw != kw_tran && after.kw != kw_transaction && after.kw != kw_work &&
               after.kw != kw_distributed;
    }
    return !(is_punct(after, ';') || after.type == Tok::delimiter);
}

// The start of a line as the rules see it.
struct Start {
    Token t[2];        // the first tokens, comments skipped (Tok::end past the last)
    int64_t width;     // the line's own leading width
    size_t white;      // the bytes of its leading spaces and tabs
    bool keep;         // inside a construct from above, or white only
    bool comment;      // comments only
    bool unit_end;     // Oracle's /, T-SQL's GO, MySQL's DELIMITER
    bool label;        // name: at its start
    const char *after; // where the lexer stands after t[...]
    LexState lex;      // and its state there
};

// An INSERT's ON DUPLICATE KEY UPDATE (MySQL) or ON CONFLICT (PostgreSQL),
// a clause at the statement's level; any other ON (a join's condition)
// continues the line above.
bool upsert_clause(uint8_t first, const Start &st)
{
    return first == kw_insert && is_word(st.t[0], kw_on) &&
           (names(st.t[1], "DUPLICATE") || names(st.t[1], "CONFLICT"));
}

LexContext context_of(const State &s, const Options &o)
{
    return {effective(s, o), s.delimiter, s.delimiter_length};
}

Start scan_start(const State &s, std::string_view line, const Options &o)
{
    Start st;
    st.t[0].type = st.t[1].type = Tok::end;
    st.keep = st.comment = st.unit_end = st.label = false;
    size_t white = 0;
    st.width = leading_width(line, o, white);
    st.white = white;
    if (s.lex.mode != mode_code) {
        st.keep = true;
        return st;
    }
    size_t i = white;
    while (i < line.size() && (line[i] == '\r' || line[i] == '\f' || line[i] == '\v' ||
                               line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    if (i == line.size()) {
        st.keep = true;
        return st;
    }
    const LexContext context = context_of(s, o);
    LexState lex = s.lex;
    Lexer lexer(line.data() + white, line.data() + line.size(), lex, context);
    int count = 0;
    bool any_comment = false;
    while (count < 2) {
        const Token t = lexer.next();
        if (t.type == Tok::comment || t.type == Tok::open_comment) {
            any_comment = true;
            if (t.type == Tok::open_comment) {
                break;
            }
            continue;
        }
        if (t.type == Tok::end) {
            break;
        }
        st.t[count++] = t;
        if (t.type == Tok::open_string) {
            break;
        }
    }

    st.comment = count == 0 && any_comment;
    st.after = lexer.position();
    st.lex = lex;
    const Token &a = st.t[0];
    const Dialect d = context.dialect;
    if (is_punct(a, '/') && st.t[1].type == Tok::end &&
        (d == Dialect::oracle || d == Dialect::automatic)) {
        st.unit_end = true;
    } else if (is_word(a, kw_go) && tsql_like(d) &&
               (st.t[1].type == Tok::end ||
                (st.t[1].type == Tok::number && lexer.peek().type == Tok::end))) {
        st.unit_end = true;
    } else if (is_word(a, kw_delimiter) && (d == Dialect::mysql || d == Dialect::automatic)) {
        st.unit_end = true;
    } else if ((a.type == Tok::delimiter || a.type == Tok::at_end) && st.t[1].type == Tok::end) {
        st.unit_end = true; // MySQL's delimiter or DB2's @ alone on its line
    }
    st.label =
        a.type == Tok::word && is_punct(st.t[1], ':') && !end_kind_word(a.kw) && a.kw != kw_end;
    return st;
}

// The top of the stack as a line's start leaves it: T-SQL's statements
// ended and done bodies taken off.  Frames below the top are read from the
// state.
struct Head {
    uint32_t depth;
    Frame top;
    bool open;
    bool body_begun; // the line began the body of a T-SQL IF / WHILE
};

class Stack {
public:
    Stack(const State &s, int64_t step) : s_(s), step_(step)
    {
        head_.depth = s.depth;
        head_.top = s.depth ? frame_at(s, s.depth - 1, step) : Frame{};
        head_.open = (s.statement_flags & s_open) != 0;
    }
    Head &head() { return head_; }
    const Head &head() const { return head_; }
    Frame below(uint32_t i) const
    {
        return i + 1 == head_.depth ? head_.top : frame_at(s_, i, step_);
    }

    void pop()
    {
        if (head_.depth == 0) {
            return;
        }
        --head_.depth;
        head_.top = head_.depth ? frame_at(s_, head_.depth - 1, step_) : Frame{};
    }

    // A statement ended: the T-SQL construct whose body it was is complete.
    void complete()
    {
        while (head_.depth > 0) {
            Frame &top = head_.top;
            if (!(top.flags & f_body)) {
                return;
            }
            if (top.kind == k_tif) {
                top.flags |= f_done;
                return;
            }
            if (top.kind != k_telse && top.kind != k_twhile) {
                return;
            }
            pop();
        }
    }

    // A line that is not ELSE: T-SQL IFs whose bodies are complete end.
    void pop_done()
    {
        while (head_.depth > 0 && head_.top.kind == k_tif && (head_.top.flags & f_done)) {
            pop();
            complete();
        }
    }

    // The frame END ... closes: its index, or -1.
    int64_t match_end(uint8_t end_kind) const
    {
        if (head_.depth == 0) {
            return -1;
        }
        if (head_.depth > max_frames) {
            return head_.depth - 1;
        }
        for (uint32_t i = head_.depth; i-- > 0;) {
            const Frame f = below(i);
            if (f.kind == k_dollar) {
                break;
            }
            if (end_matches(end_kind, f.kind)) {
                return i;
            }
        }
        return head_.top.kind == k_dollar ? -1 : static_cast<int64_t>(head_.depth - 1);
    }

private:
    const State &s_;
    int64_t step_;
    Head head_{};
};

// T-SQL: this line begins a new statement while one is open.
bool begins_tsql_statement(const State &s, const Start &st)
{
    const Token &a = st.t[0];
    if (st.label) {
        return true;
    }
    if (is_punct(a, ';')) {
        return true;
    }
    if (a.type != Tok::word || !tsql_statement_word(a.kw)) {
        return false;
    }
    const uint8_t first = s.statement_first;
    const bool seen = (s.statement_flags & s_seen_select) != 0;
    switch (a.kw) {
    case kw_select:
    case kw_exec:
    case kw_execute:
        if ((first == kw_insert || first == kw_with) && !seen) return false;
        break;
    case kw_insert:
    case kw_update:
    case kw_delete:
    case kw_merge:
        if (first == kw_with && !seen) return false;
        if (first == kw_merge) return false;
        break;
    case kw_set:
        if (first == kw_update && !(s.statement_flags & s_seen_set)) return false;
        if (first == kw_merge) return false;
        break;
    default: break;
    }
    return true;
}

// The line-start effects on the stack (shared by placing and by moving the
// state on): statements the line's first word ends, T-SQL bodies it begins
// or shows complete.  `as_statement`: treat a comment line as the start of
// a statement (placing only).
void resolve(Stack &stack, const State &s, const Start &st, const Options &o, bool as_statement)
{
    Head &h = stack.head();
    const Dialect d = effective(s, o);
    const Token &a = st.t[0];
    if (h.open && s.level_depth == 0 && !demanding(s.previous)) {
        bool ends = false;
        if (st.comment) {
            ends = as_statement && tsql_like(d) && !(s.statement_flags & s_header);
        } else if (tsql_like(d) && begins_tsql_statement(s, st)) {
            ends = true;
        } else if (a.type == Tok::word &&
                   (a.kw == kw_create || a.kw == kw_alter || a.kw == kw_drop)) {
            ends = true;
        } else if (st.label) {
            ends = true;
        }
        if (ends) {
            const uint8_t k = h.top.kind;
            const bool header = (s.statement_flags & s_header) != 0 && h.depth > 0;
            if (header &&
                (k == k_tif || k == k_twhile || (tsql_like(d) && (k == k_if || k == k_while)))) {
                if (!st.comment) {
                    h.top.kind = (k == k_if || k == k_tif) ? k_tif : k_twhile;
                    h.top.flags |= f_body;
                    h.body_begun = true;
                    h.open = false;
                }
            } else if (!header) {
                h.open = false;
                stack.complete();
            }
        }
    }
    if (!h.open && (as_statement || !st.comment) && !is_word(a, kw_else)) {
        stack.pop_done();
    }
}

// How far a dollar-quoted body sits from its CREATE line, learnt from the
// body's first line: a step when the text indents it by one, else nothing.
int64_t body_offset_of(const State &s, int64_t width, int64_t step)
{
    return width - s.saved_width == step ? step : 0;
}

int64_t body_column(const Frame &f, bool present, const State &s, const Start &st, int64_t step)
{
    if (!present) {
        return 0;
    }
    switch (f.kind) {
    case k_dollar: {
        int64_t offset = s.body_offset;
        if (s.body_pending) {
            offset = body_offset_of(s, st.width, step);
        }
        return add_columns(f.column, offset);
    }
    case k_case: return add_columns(f.column, (f.flags & f_arm) ? 2 * step : step);
    default:
        if ((f.flags & f_exc) && !(f.flags & f_flat)) {
            return add_columns(f.column, (f.flags & f_arm) ? 2 * step : step);
        }
        return add_columns(f.column, step);
    }
}

struct Decision {
    int64_t column;
    uint32_t kind;
};

uint32_t kind_code(uint32_t kind, uint64_t target)
{
    return kind | static_cast<uint32_t>(std::min<uint64_t>(target, 0xFFFFFF) << 8);
}

// Routine headers: the lines at the statement's level.
bool header_line(const State &s, const Start &st, Dialect d)
{
    const Token &a = st.t[0];
    const uint32_t flags = s.statement_flags;
    if (flags & s_trigger) {
        if (d == Dialect::postgres) return false;
        return true;
    }
    if (d != Dialect::tsql) {
        // A routine whose body is RETURN and a query or expression: the
        // lines after RETURN, and the query's, are its body, not its header.
        return a.type != Tok::variable && s.previous != kw_return && !(flags & s_seen_select);
    }
    if (a.type != Tok::word) {
        return is_punct(a, '(');
    }
    return a.kw == kw_returns || a.kw == kw_return || a.kw == kw_as || a.kw == kw_is ||
           a.kw == kw_with || a.kw == kw_language;
}

// SELECT at the start of a continuation line: at the query's level after
// INSERT ..., UNION, a closing parenthesis; a step in after FOR, IS, AS, (.
bool select_at_level(const State &s)
{
    const uint8_t p = s.previous;
    if (p == kw_as && (s.statement_flags & s_view)) {
        return true;
    }
    if (p == kw_union || p == kw_all || p == kw_except || p == kw_intersect || p == kw_minus ||
        p == kw_distinct) {
        return true;
    }
    return !demanding(p) && p != kw_query && p != kw_return;
}

Decision decide(const State &s, const Start &st, const Options &o)
{
    if (st.keep) {
        return {st.width, kind_keep};
    }
    if (st.unit_end) {
        return {0, kind_unit_end};
    }
    const int64_t step = o.indent;
    const Dialect d = effective(s, o);
    Stack stack(s, step);
    resolve(stack, s, st, o, true);
    const Head &h = stack.head();
    const Frame &top = h.top;
    const bool present = h.depth > 0;
    const uint64_t at = h.depth;
    const Token &a = st.t[0];
    const Token &b = st.t[1];
    const uint8_t kw = a.type == Tok::word ? a.kw : static_cast<uint8_t>(kw_none);
    const bool open = h.open;

    // Inside parentheses or a CASE expression.
    if (open && s.level_depth > 0) {
        const bool casex = in_case_expression(s);
        const bool structural = (kw == kw_end && !casex) || kw == kw_begin || kw == kw_elsif ||
                                kw == kw_elseif || kw == kw_exception;
        if (!structural) {
            const Level l = level_at(s, s.level_depth - 1, step);
            const uint64_t lt = s.level_depth;
            if (is_punct(a, ')') || (kw == kw_end && l.kind == l_case)) {
                return {l.open, kind_code(kind_paren_close, lt)};
            }
            if (st.width > s.statement_width) {
                return {add_columns(s.statement_column, st.width - s.statement_width),
                        kind_relative};
            }
            if (l.kind == l_case && kw != kw_when && kw != kw_else && !st.comment) {
                return {add_columns(l.base, step), kind_code(kind_level, lt | (1u << 20))};
            }
            return {l.base, kind_code(kind_level, lt)};
        }
    }

    if (!st.comment) {
        switch (kw) {
        case kw_end: {
            uint8_t end_kind = kw_none;
            if (b.type == Tok::word && end_kind_word(b.kw)) {
                end_kind = b.kw;
            }
            const int64_t i = stack.match_end(end_kind);
            if (i >= 0) {
                return {stack.below(static_cast<uint32_t>(i)).column,
                        kind_code(kind_close, static_cast<uint64_t>(i) + 1)};
            }
            return {body_column(top, present, s, st, step), kind_code(kind_close, 0)};
        }
        case kw_else:
            if (present && top.kind == k_tif && (top.flags & f_done)) {
                return {top.column, kind_code(kind_else, at)};
            }
            if (present && top.kind == k_if) {
                return {top.column, kind_code(kind_middle, at)};
            }
            if (present && top.kind == k_case) {
                return {add_columns(top.column, step), kind_code(kind_when, at)};
            }
            break;
        case kw_elsif:
        case kw_elseif:
            if (present && top.kind == k_if) {
                return {top.column, kind_code(kind_middle, at)};
            }
            break;
        case kw_when:
            if (present && (top.kind == k_case || (blockish(top.kind) && (top.flags & f_exc))) &&
                !(open && (s.statement_first == kw_merge || s.statement_first == kw_exit ||
                           s.statement_first == kw_continue))) {
                if (top.kind != k_case && (top.flags & f_flat)) {
                    return {top.column, kind_code(kind_when, at | (1u << 20))};
                }
                return {add_columns(top.column, step), kind_code(kind_when, at)};
            }
            break;
        case kw_exception:
            if (present && !open && blockish(top.kind)) {
                return {top.column, kind_code(kind_middle, at)};
            }
            break;
        case kw_until:
            if (present && top.kind == k_repeat) {
                return {top.column, kind_code(kind_middle, at)};
            }
            break;
        case kw_begin:
            if (begin_opens(b)) {
                if (open) {
                    // (a BEGIN indented under its DECLARE ... HANDLER stays so)
                    if (st.width > s.statement_width && s.statement_first == kw_declare) {
                        return {add_columns(s.statement_column, st.width - s.statement_width),
                                kind_relative};
                    }
                    return {s.statement_column, kind_code(kind_begin, 1)};
                }
                if (present &&
                    (top.kind == k_decl || top.kind == k_package ||
                     (top.kind == k_routine && (d != Dialect::tsql || !(top.flags & f_stmts))))) {
                    return {top.column, kind_code(kind_begin, at)};
                }
                if (present && (top.kind == k_tif || top.kind == k_telse || top.kind == k_twhile) &&
                    (top.flags & f_body) && !(top.flags & f_done)) {
                    // Indented BEGIN under IF / ELSE / WHILE, when the text has it so.
                    if (st.width > top.column) {
                        return {add_columns(top.column, step),
                                kind_code(kind_begin, at | (1u << 20))};
                    }
                    return {top.column, kind_code(kind_begin, at)};
                }
            }
            break;
        case kw_return:
            // An inline table-valued function: AS, then RETURN at the
            // header's column, as BEGIN would be.
            if (!open && present && top.kind == k_routine && d == Dialect::tsql &&
                !(top.flags & f_stmts)) {
                return {top.column, kind_code(kind_statement, at)};
            }
            break;
        case kw_declare:
            if (open && declare_section(d, b)) {
                return {s.statement_column, kind_code(kind_begin, 2)};
            }
            break;
        case kw_then:
            if (open && (s.statement_flags & s_header) && present &&
                (top.kind == k_if || top.kind == k_case || blockish(top.kind) ||
                 (top.kind == k_tif && o.dialect == Dialect::automatic))) {
                return {s.statement_column, kind_header_end};
            }
            break;
        case kw_do:
        case kw_loop:
            if (open && (s.statement_flags & s_header) && present &&
                (top.kind == k_while || top.kind == k_for ||
                 (top.kind == k_twhile && o.dialect == Dialect::automatic))) {
                return {s.statement_column, kind_header_end};
            }
            break;
        case kw_as:
        case kw_is:
            // (pg_dump's AS, indented under its header, stays so)
            if (open && (s.statement_flags & (s_routine | s_view)) && s.level_depth == 0 &&
                st.width <= s.statement_width) {
                return {s.statement_column, kind_header_end};
            }
            break;
        default: break;
        }
        if (a.type == Tok::dollar && (s.statement_flags & s_after_as) && present &&
            top.kind == k_routine) {
            // AS, then the body's opening dollar quote on a line of its own.
            return {top.column, kind_code(kind_body_end, at | (1u << 20))};
        }
        if (a.type == Tok::dollar && s.body_tag != 0 && dollar_tag(a) == s.body_tag &&
            dollar_tag_length(a) == s.body_tag_length) {
            for (uint32_t i = h.depth; i-- > 0;) {
                const Frame f = stack.below(i);
                if (f.kind == k_dollar) {
                    return {f.column, kind_code(kind_body_end, i + 1)};
                }
            }
        }
    }

    if (open) {
        if (st.width > s.statement_width) {
            return {add_columns(s.statement_column, st.width - s.statement_width), kind_relative};
        }
        if (st.comment) {
            return {add_columns(s.statement_base, step), kind_comment | (1u << 8)};
        }
        if ((s.statement_flags & s_routine) && s.level_depth == 0 && header_line(s, st, d)) {
            return {s.statement_column, kind_header};
        }
        // RETURN, then the query in parentheses from the next line on.
        if (d == Dialect::tsql && is_punct(a, '(') && s.previous == kw_return &&
            s.level_depth == 0) {
            return {s.statement_column, kind_clause};
        }
        // The query of a WITH after its common table expressions may also
        // be an INSERT, UPDATE, DELETE or MERGE.
        const bool with_query =
            s.statement_first == kw_with &&
            (kw == kw_insert || kw == kw_update || kw == kw_delete || kw == kw_merge);
        if (kw == kw_select || kw == kw_with || with_query) {
            if (select_at_level(s)) {
                return {s.statement_base, kind_clause};
            }
            return {add_columns(s.statement_base, step), kind_continuation};
        }
        if ((s.statement_flags & s_query) &&
            (clause_word(kw, s.statement_first) || upsert_clause(s.statement_first, st))) {
            return {s.statement_base, kind_clause};
        }
        return {add_columns(s.statement_base, step), kind_continuation};
    }
    return {
        body_column(top, present, s, st, step),
        kind_code(st.comment ? kind_comment : kind_statement, at | (h.body_begun ? 1u << 20 : 0))};
}

// Moves a state past the tokens of a line.
class Machine {
public:
    Machine(State &s, const Options &o, int64_t width, int64_t own)
        : s_(s), o_(o), step_(o.indent), width_(width), own_(own), context_(context_of(s, o))
    {
    }

    void run(const char *begin, const char *end, bool line_start_resolved);
    void run_after(const Start &st, const char *end);
    // Takes over what the line's start did to the stack (resolve).
    void apply(Stack &stack);
    void unit_reset();
    void hint(int dialect, int amount);

private:
    // The common tokens inside a statement (names, numbers, strings and
    // punctuation that neither opens nor closes anything): what token()
    // would do, without its call.  False for any other token.
    bool plain_token(const Token &t)
    {
        if ((s_.statement_flags & (s_open | s_after_end | s_after_as)) != s_open) {
            return false;
        }
        switch (t.type) {
        case Tok::word:
            if (t.kw != kw_none || t.begin[0] == '#') {
                return false;
            }
            break;
        case Tok::number:
            if (t.begin[0] == '$') {
                return false;
            }
            break;
        case Tok::string:
            if (t.begin[0] == '`' || t.begin[0] == '[') {
                return false;
            }
            break;
        case Tok::punct:
            switch (t.punct) {
            case ';':
            case '(':
            case ')':
            case punct_label_l:
            case punct_assign:
            case punct_cast: return false;
            default:
                s_.body_pending = 0;
                s_.previous = p_demand;
                return true;
            }
        default: return false;
        }
        s_.body_pending = 0;
        s_.previous = p_operand;
        return true;
    }
    void token(Lexer &lexer, const Token &t);
    void word(Lexer &lexer, const Token &t);
    void statement_word(Lexer &lexer, const Token &t);
    void punct(Lexer &lexer, const Token &t);
    void dollar(Lexer &lexer, const Token &t, bool after_as);
    void begin_word(Lexer &lexer);
    void end_word(Lexer &lexer);
    void else_word();

    void begin_statement(uint8_t first, uint32_t flags = 0);
    // A token inside a statement, or the first of one; `previous` is what it was.
    void in_statement(uint8_t previous)
    {
        if (!open()) {
            begin_statement(kw_none);
        }
        s_.previous = previous;
    }
    // A header (IF ..., WHEN ..., UNTIL ...) begins, of a block pushed
    // first when `kind` is not k_none.
    void open_header(uint8_t kw, uint8_t kind = k_none)
    {
        if (kind != k_none) {
            push(kind, width_);
        }
        begin_statement(kw, s_header);
        s_.previous = kw;
    }
    // The statement around a routine's body: kept aside, then taken back.
    void save_statement();
    void restore_statement();
    void end_statement();
    void close_statement(); // end_statement, then the T-SQL body it was is complete
    void push(uint8_t kind, int64_t column, uint8_t flags = 0);
    void pop();
    Frame *top()
    {
        return s_.depth > 0 && s_.depth <= max_frames ? &s_.frames[s_.depth - 1] : nullptr;
    }
    uint8_t top_kind() const
    {
        if (s_.depth == 0) return k_none;
        if (s_.depth <= max_frames) return s_.frames[s_.depth - 1].kind;
        return s_.deep_kind ? s_.deep_kind : static_cast<uint8_t>(k_block);
    }
    void push_level(uint8_t kind);
    void pop_level();
    bool open() const { return (s_.statement_flags & s_open) != 0; }
    Dialect dialect() const { return context_.dialect; }

    State &s_;
    const Options &o_;
    int64_t step_;
    int64_t width_;
    int64_t own_;
    LexContext context_;
    bool first_on_line_ = true;
};

void Machine::hint(int dialect, int amount)
{
    uint8_t &score = s_.scores[dialect];
    score = static_cast<uint8_t>(std::min(255, score + amount));
    int best = -1;
    int best_score = 0;
    for (int i = 0; i < 5; ++i) {
        if (s_.scores[i] > best_score) {
            best = i;
            best_score = s_.scores[i];
        }
    }
    if (best >= 0 && !(s_.guess != 0 && s_.scores[s_.guess - 1] == best_score)) {
        s_.guess = static_cast<uint8_t>(best + 1);
    }
    context_.dialect = effective(s_, o_);
}

// The state's bounded stacks: a pushed slot starts zero (null above the
// storage, where only the depth counts), a popped one is zeroed.
template <typename T, uint32_t N> T *push_slot(T (&slots)[N], uint32_t &depth)
{
    T *slot = depth < N ? &slots[depth] : nullptr;
    if (slot) {
        *slot = T{};
    }
    if (depth < UINT32_MAX) {
        ++depth;
    }
    return slot;
}

template <typename T, uint32_t N> void pop_slot(T (&slots)[N], uint32_t &depth)
{
    if (depth == 0) {
        return;
    }
    --depth;
    if (depth < N) {
        slots[depth] = T{};
    }
}

void Machine::push(uint8_t kind, int64_t column, uint8_t flags)
{
    if (Frame *f = push_slot(s_.frames, s_.depth)) {
        f->column = column;
        f->kind = kind;
        f->flags = flags;
    } else {
        s_.deep_kind = kind;
    }
}

void Machine::pop()
{
    pop_slot(s_.frames, s_.depth);
    s_.deep_kind = 0; // what the block below was is not kept
}

void Machine::push_level(uint8_t kind)
{
    if (Level *l = push_slot(s_.levels, s_.level_depth)) {
        l->kind = kind;
        l->open = width_;
        l->base = add_columns(width_, step_);
    }
}

void Machine::pop_level()
{
    pop_slot(s_.levels, s_.level_depth);
}

void Machine::begin_statement(uint8_t first, uint32_t flags)
{
    s_.statement_flags = s_open | flags;
    s_.statement_column = width_;
    s_.statement_width = own_;
    s_.statement_base = width_;
    s_.statement_first = first;
    switch (first) {
    case kw_select:
    case kw_with:
    case kw_insert:
    case kw_update:
    case kw_delete:
    case kw_merge:
    case kw_replace: s_.statement_flags |= s_query; break;
    case kw_procedure:
    case kw_function: s_.statement_flags |= s_routine; break;
    default: break;
    }
    if (first == kw_select) {
        s_.statement_flags |= s_seen_select;
    }
    if (Frame *f = top(); f && f->kind == k_routine) {
        f->flags |= f_stmts;
    }
}

void Machine::save_statement()
{
    s_.saved_column = s_.statement_column;
    s_.saved_width = s_.statement_width;
    s_.saved_base = s_.statement_base;
    s_.saved_first = s_.statement_first;
    s_.saved_flags = s_.statement_flags & ~static_cast<uint32_t>(s_open);
}

void Machine::restore_statement()
{
    s_.statement_flags = s_.saved_flags | s_open;
    s_.statement_column = s_.saved_column;
    s_.statement_width = s_.saved_width;
    s_.statement_base = s_.saved_base;
    s_.statement_first = s_.saved_first;
    s_.saved_column = s_.saved_width = s_.saved_base = 0;
    s_.saved_first = 0;
    s_.saved_flags = 0;
}

void Machine::end_statement()
{
    s_.statement_flags = 0;
    s_.statement_column = 0;
    s_.statement_width = 0;
    s_.statement_base = 0;
    s_.statement_first = 0;
    std::memset(s_.levels, 0, sizeof(Level) * std::min(s_.level_depth, max_levels));
    s_.level_depth = 0;
}

void Machine::apply(Stack &stack)
{
    const Head &h = stack.head();
    while (s_.depth > h.depth) {
        pop();
    }
    if (h.depth > 0 && h.depth <= max_frames) {
        s_.frames[h.depth - 1] = h.top;
    }
    if (!h.open && open()) {
        end_statement();
    }
}

void Machine::close_statement()
{
    const bool was_open = open();
    end_statement();
    if (was_open) {
        Stack stack(s_, step_);
        stack.complete();
        apply(stack);
    }
}

void Machine::unit_reset()
{
    // What is open goes (its slots zeroed); the lexer, the guess and the
    // delimiter stay.
    std::memset(s_.frames, 0, sizeof(Frame) * std::min(s_.depth, max_frames));
    s_.depth = 0;
    s_.deep_kind = 0;
    end_statement();
    s_.level_depth = 0;
    s_.saved_column = s_.saved_width = s_.saved_base = 0;
    s_.saved_first = 0;
    s_.saved_flags = 0;
    s_.body_offset = 0;
    s_.body_tag = 0;
    s_.body_tag_length = 0;
    s_.body_pending = 0;
    s_.previous = 0;
}

void Machine::run(const char *begin, const char *end, bool line_start_resolved)
{
    Lexer lexer(begin, end, s_.lex, context_);
    first_on_line_ = line_start_resolved;
    for (;;) {
        const Token t = lexer.next();
        if (t.type == Tok::end) {
            break;
        }
        if (plain_token(t)) {
            first_on_line_ = false;
            continue;
        }
        token(lexer, t);
        if (t.type != Tok::comment && t.type != Tok::open_comment) {
            first_on_line_ = false;
        }
    }
    s_.statement_flags &= ~static_cast<uint32_t>(s_after_end);
}

// The rest of a line whose first tokens scan_start read: they go first.
void Machine::run_after(const Start &st, const char *end)
{
    s_.lex = st.lex;
    Lexer lexer(st.after, end, s_.lex, context_);
    if (st.t[1].type != Tok::end) {
        lexer.put_back(st.t[1]);
    }
    first_on_line_ = true;
    token(lexer, st.t[0]);
    first_on_line_ = false;
    for (;;) {
        const Token t = lexer.next();
        if (t.type == Tok::end) {
            break;
        }
        if (!plain_token(t)) {
            token(lexer, t);
        }
    }
    s_.statement_flags &= ~static_cast<uint32_t>(s_after_end);
}

void Machine::token(Lexer &lexer, const Token &t)
{
    if (t.type == Tok::comment || t.type == Tok::open_comment) {
        if (t.size > 6 && std::memcmp(t.begin, "--#SET", 6) == 0) {
            hint(d_db2, 8);
        }
        return;
    }
    s_.body_pending = 0;
    const bool after_as = (s_.statement_flags & s_after_as) != 0;
    if (after_as) {
        s_.statement_flags &= ~static_cast<uint32_t>(s_after_as);
        if (t.type == Tok::string || t.type == Tok::open_string) {
            // AS 'body': the routine's text is a string; its statement goes on.
            pop();
            restore_statement();
            s_.previous = p_operand;
            return;
        }
        if (t.type != Tok::dollar) {
            restore_statement();
            end_statement(); // a body of statements: nothing to take back
            hint(d_tsql, 1);
        }
    }
    switch (t.type) {
    case Tok::word: word(lexer, t); return;
    case Tok::variable:
        hint(d_tsql, 1); // MySQL has @variables too
        break;
    case Tok::string:
    case Tok::open_string:
        if (t.begin[0] == '`') {
            hint(d_mysql, 4);
        } else if (t.begin[0] == '[') {
            hint(d_tsql, 3);
        }
        break;
    case Tok::number:
        if (t.begin[0] == '$') {
            hint(d_postgres, 1);
        }
        break;
    case Tok::punct: punct(lexer, t); return;
    case Tok::dollar: dollar(lexer, t, after_as); return;
    case Tok::delimiter: unit_reset(); return;
    case Tok::at_end:
        hint(d_db2, 6);
        unit_reset();
        return;
    default: break;
    }
    in_statement(p_operand);
}

void Machine::punct(Lexer &lexer, const Token &t)
{
    switch (t.punct) {
    case ';':
        close_statement();
        s_.previous = 0;
        return;
    case '(':
        in_statement(p_demand);
        push_level(l_paren);
        return;
    case ')':
        while (s_.level_depth > 0) {
            const bool paren =
                s_.level_depth > max_levels || s_.levels[s_.level_depth - 1].kind == l_paren;
            pop_level();
            if (paren) {
                break;
            }
        }
        s_.previous = p_close;
        return;
    case punct_label_l:
        if (!open()) {
            // <<label>>: skip to its end; no statement begins.
            for (;;) {
                const Token n = lexer.next();
                if (n.type == Tok::end || (n.type == Tok::punct && n.punct == punct_label_r)) {
                    break;
                }
            }
            hint(d_oracle, 1);
            hint(d_postgres, 1);
            return;
        }
        break;
    case punct_assign:
        hint(d_oracle, 1);
        hint(d_postgres, 1);
        break;
    case punct_cast: hint(d_postgres, 2); break;
    default: break;
    }
    in_statement(p_demand);
}

void Machine::dollar(Lexer &lexer, const Token &t, bool after_as)
{
    if (s_.body_tag != 0) {
        if (dollar_tag(t) == s_.body_tag && dollar_tag_length(t) == s_.body_tag_length) {
            // The routine body ends: its statement (CREATE FUNCTION ...) goes on.
            while (s_.depth > 0 && top_kind() != k_dollar) {
                pop();
            }
            pop();
            end_statement();
            restore_statement();
            s_.body_tag = 0;
            s_.body_tag_length = 0;
            s_.body_offset = 0;
            s_.previous = p_operand;
            return;
        }
    } else if (after_as && top_kind() == k_routine) {
        // AS $$: the routine's body is code.
        if (Frame *f = top()) {
            f->kind = k_dollar;
        }
        s_.body_tag = dollar_tag(t) ? dollar_tag(t) : 1;
        s_.body_tag_length = dollar_tag_length(t);
        s_.body_pending = 1;
        hint(d_postgres, 8);
        return;
    } else if (open() && s_.statement_first == kw_do && s_.level_depth == 0) {
        // DO $$ ... $$: an anonymous block.
        save_statement();
        const int64_t column = s_.statement_column;
        end_statement();
        push(k_dollar, column);
        s_.body_tag = dollar_tag(t) ? dollar_tag(t) : 1;
        s_.body_tag_length = dollar_tag_length(t);
        s_.body_pending = 1;
        hint(d_postgres, 8);
        return;
    }
    // A dollar-quoted string.
    const Token rest =
        lexer.enter_dollar_string(dollar_tag(t), dollar_tag_length(t), t.begin + t.size);
    (void)rest;
    in_statement(p_operand);
}

void Machine::begin_word(Lexer &lexer)
{
    const Token after = lexer.peek();
    if (!begin_opens(after)) {
        if (!open()) {
            begin_statement(kw_begin);
        }
        s_.previous = kw_begin;
        return;
    }
    int64_t column = width_;
    uint8_t kind = k_block;
    uint8_t extra = 0; // words after BEGIN that belong to it
    if (after.type == Tok::word) {
        if (after.kw == kw_try) {
            kind = k_try;
            extra = 1;
            hint(d_tsql, 8);
        } else if (after.kw == kw_catch) {
            kind = k_catch;
            extra = 1;
            hint(d_tsql, 8);
        } else if (after.kw == kw_atomic) {
            extra = 1;
            hint(d_db2, 4);
        } else if (after.kw == kw_not) {
            Lexer further = lexer; // peek() and skip() of a word keep the lexer's state
            further.skip();
            if (is_word(further.peek(), kw_atomic)) {
                extra = 2;
            }
        }
    }
    for (uint8_t i = 0; i < extra; ++i) {
        lexer.skip();
    }
    if (open()) {
        // CREATE PROCEDURE ... BEGIN, DECLARE ... HANDLER FOR ... BEGIN, IF ... BEGIN;
        // on a line of its own, where it was placed.
        column = first_on_line_ ? width_ : s_.statement_column;
        const bool header = (s_.statement_flags & s_header) != 0;
        end_statement();
        if (Frame *f = top(); f && header && (f->kind == k_tif || f->kind == k_twhile)) {
            f->flags |= f_body;
            column = f->column;
        }
        push(kind, column);
        s_.previous = 0;
        return;
    }
    Frame *f = top();
    const uint8_t k = top_kind();
    if (kind == k_block && f &&
        (k == k_decl || k == k_package ||
         (k == k_routine && (dialect() != Dialect::tsql || !(f->flags & f_stmts))))) {
        f->kind = k_block;
        f->flags = 0;
        s_.previous = 0;
        return;
    }
    if (f && (k == k_tif || k == k_telse || k == k_twhile) && (f->flags & f_body)) {
        column = width_;
    }
    push(kind, column);
    s_.previous = 0;
}

void Machine::end_word(Lexer &lexer)
{
    if (open() && in_case_expression(s_)) {
        while (s_.level_depth > 0) {
            const bool casex =
                s_.level_depth <= max_levels && s_.levels[s_.level_depth - 1].kind == l_case;
            pop_level();
            if (casex) {
                break;
            }
        }
        s_.previous = p_operand;
        return;
    }
    const Token after = lexer.peek();
    uint8_t end_kind = kw_none;
    if (after.type == Tok::word && end_kind_word(after.kw)) {
        end_kind = after.kw;
        lexer.skip();
        if (end_kind == kw_for) hint(d_db2, 3);
        if (end_kind == kw_while || end_kind == kw_repeat) {
            hint(d_mysql, 1);
            hint(d_db2, 1);
        }
    }
    end_statement();
    Stack stack(s_, step_);
    const int64_t i = stack.match_end(end_kind);
    if (i >= 0) {
        while (s_.depth > static_cast<uint64_t>(i)) {
            pop();
        }
    }
    Stack after_pop(s_, step_);
    after_pop.complete();
    apply(after_pop);
    s_.statement_flags = s_after_end;
    s_.previous = 0;
}

void Machine::else_word()
{
    if (open() && in_case_expression(s_)) {
        s_.previous = kw_else;
        return;
    }
    close_statement();
    Frame *f = top();
    const uint8_t k = top_kind();
    if (f && k == k_tif && (f->flags & f_done)) {
        f->kind = k_telse;
        f->flags = f_body;
    } else if (f && k == k_case) {
        f->flags |= f_arm;
    }
    s_.previous = kw_else;
}

void Machine::word(Lexer &lexer, const Token &t)
{
    const uint8_t kw = t.kw;
    if (kw == kw_none && (s_.statement_flags & (s_open | s_after_end)) == s_open) {
        // A name inside a statement: the common case.
        if (t.begin[0] == '#') hint(d_tsql, 2);
        s_.previous = p_operand;
        return;
    }
    switch (kw) {
    case kw_plpgsql: hint(d_postgres, 8); break;
    case kw_elsif:
        hint(d_oracle, 1);
        hint(d_postgres, 1);
        break;
    case kw_elseif:
        hint(d_mysql, 1);
        hint(d_db2, 1);
        break;
    case kw_nocount: hint(d_tsql, 8); break;
    case kw_package: hint(d_oracle, 8); break;
    case kw_varchar2: hint(d_oracle, 4); break;
    case kw_definer: hint(d_mysql, 6); break;
    case kw_handler:
    case kw_leave:
    case kw_iterate:
        hint(d_mysql, 1);
        hint(d_db2, 1);
        break;
    case kw_raiserror:
    case kw_print:
    case kw_nvarchar: hint(d_tsql, 2); break;
    case kw_dbo: hint(d_tsql, 3); break;
    case kw_notice:
    case kw_foreach: hint(d_postgres, 3); break;
    case kw_none:
        if (t.begin[0] == '#') hint(d_tsql, 2);
        break;
    default: break;
    }
    if ((s_.statement_flags & s_after_end) && !open()) {
        s_.statement_flags &= ~static_cast<uint32_t>(s_after_end);
        if (kw == kw_none) {
            return; // END name: the name of the block or loop
        }
    }
    s_.statement_flags &= ~static_cast<uint32_t>(s_after_end);
    const bool is_open = open();
    if (is_open && s_.level_depth > 0 && in_case_expression(s_)) {
        switch (kw) {
        case kw_case:
            push_level(l_case);
            s_.previous = kw_case;
            return;
        case kw_end: end_word(lexer); return;
        default: s_.previous = kw; return;
        }
    }
    if (!is_open) {
        statement_word(lexer, t);
        return;
    }
    const uint8_t k = top_kind();
    const bool header = (s_.statement_flags & s_header) != 0;
    const bool guessed_tsql = o_.dialect == Dialect::automatic && top() != nullptr;
    // T-SQL: the condition of IF / WHILE ends where its body's first statement begins.
    if (header &&
        (k == k_tif || k == k_twhile ||
         (dialect() == Dialect::automatic && (k == k_if || k == k_while))) &&
        s_.level_depth == 0 && tsql_statement_word(kw) && kw != kw_else && kw != kw_end &&
        !demanding(s_.previous)) {
        if (!is_punct(lexer.peek(), '(') || kw == kw_begin) {
            Frame *f = top();
            if (f) {
                f->kind = (k == k_if || k == k_tif) ? k_tif : k_twhile;
                f->flags |= f_body;
            }
            end_statement();
            statement_word(lexer, t);
            return;
        }
    }
    switch (kw) {
    case kw_begin: begin_word(lexer); return;
    case kw_end: end_word(lexer); return;
    case kw_then:
        if (header && guessed_tsql && k == k_tif) {
            // IF ... THEN: not T-SQL after all.
            top()->kind = k_if;
        }
        if (header && (top_kind() == k_if || k == k_case || blockish(k))) {
            end_statement();
            if (Frame *f = top(); f && k != k_if && k != k_tif) {
                f->flags |= f_arm;
            }
            s_.previous = kw_then;
            hint(d_mysql, 1);
            hint(d_db2, 1);
            hint(d_postgres, 1);
            hint(d_oracle, 1);
            return;
        }
        break;
    case kw_do:
    case kw_loop:
        if (header && guessed_tsql && k == k_twhile) {
            top()->kind = k_while;
        }
        if (header && (top_kind() == k_while || k == k_for)) {
            end_statement();
            s_.previous = kw;
            if (kw == kw_do) {
                hint(d_mysql, 1);
                hint(d_db2, 1);
            }
            return;
        }
        break;
    case kw_as:
    case kw_is:
        if ((s_.statement_flags & s_routine) && s_.level_depth == 0 &&
            !(kw == kw_as && (s_.previous == kw_execute || names(lexer.peek(), "RESULT"))) &&
            (!(s_.statement_flags & s_trigger) || s_.previous == kw_insert ||
             s_.previous == kw_update || s_.previous == kw_delete)) {
            const bool package = (s_.statement_flags & s_package) != 0;
            save_statement();
            const int64_t column = s_.statement_column;
            end_statement();
            push(package ? k_package : k_routine, column);
            s_.statement_flags = s_after_as;
            s_.previous = 0;
            if (kw == kw_is) {
                hint(d_oracle, 4);
            }
            return;
        }
        break;
    case kw_else: else_word(); return;
    case kw_elsif:
    case kw_elseif:
        if (k == k_if) {
            end_statement();
            open_header(kw);
            return;
        }
        break;
    case kw_declare:
        if (declare_section(dialect(), lexer.peek())) {
            const int64_t column = s_.statement_column;
            end_statement();
            push(k_decl, column);
            s_.previous = 0;
            return;
        }
        break;
    case kw_when:
        if (first_on_line_ && (k == k_case || (blockish(k) && top() && (top()->flags & f_exc))) &&
            s_.statement_first != kw_merge && s_.statement_first != kw_exit &&
            s_.statement_first != kw_continue) {
            end_statement();
            if (Frame *f = top()) {
                f->flags &= static_cast<uint8_t>(~f_arm);
            }
            open_header(kw_when);
            return;
        }
        if (header && k == k_case && s_.statement_first == kw_case) {
            // CASE x WHEN ...: the first arm's condition.
            s_.statement_first = kw_when;
        }
        break;
    case kw_case: push_level(l_case); break;
    case kw_procedure:
    case kw_function:
    case kw_proc:
        // CREATE ... PROCEDURE, or a member of a package or type body
        // (MEMBER FUNCTION, CONSTRUCTOR FUNCTION ...).
        if (s_.level_depth == 0 &&
            (s_.statement_first == kw_create || s_.statement_first == kw_alter || k == k_package ||
             k == k_routine || k == k_decl)) {
            s_.statement_flags |= s_routine;
        }
        break;
    case kw_package:
        if (s_.level_depth == 0 &&
            (s_.statement_first == kw_create || s_.statement_first == kw_alter)) {
            s_.statement_flags |= s_routine | s_package;
        }
        break;
    case kw_trigger:
        // Not the type of a function's result (RETURNS trigger).
        if (s_.level_depth == 0 && !(s_.statement_flags & s_routine) &&
            (s_.statement_first == kw_create || s_.statement_first == kw_alter)) {
            s_.statement_flags |= s_routine | s_trigger;
        }
        break;
    case kw_body:
        if (s_.previous == kw_type && (s_.statement_flags & s_routine)) {
            s_.statement_flags |= s_package;
        }
        break;
    case kw_type:
        if (s_.level_depth == 0 &&
            (s_.statement_first == kw_create || s_.statement_first == kw_alter)) {
            if (is_word(lexer.peek(), kw_body)) {
                s_.statement_flags |= s_routine;
            }
        }
        break;
    case kw_view:
    case kw_table:
        // Not a function's RETURNS TABLE (...).
        if (!(s_.statement_flags & s_routine) &&
            (s_.statement_first == kw_create || s_.statement_first == kw_alter)) {
            s_.statement_flags |= s_view;
        }
        break;
    case kw_select:
    case kw_with:
    case kw_values:
        if (first_on_line_ && (kw == kw_select || kw == kw_with)) {
            if (s_.level_depth == 0) {
                s_.statement_base = width_;
                s_.statement_flags |= s_query;
            } else if (s_.level_depth <= max_levels) {
                s_.levels[s_.level_depth - 1].base = width_;
            }
        }
        if (s_.level_depth == 0 && kw != kw_with) {
            s_.statement_flags |= s_seen_select;
        }
        break;
    case kw_set:
        if (s_.level_depth == 0) {
            s_.statement_flags |= s_seen_set;
        }
        break;
    case kw_query:
        if (s_.statement_first == kw_return) hint(d_postgres, 1);
        break;
    default: break;
    }
    s_.previous = kw == kw_none ? p_operand : kw;
}

// A word where a statement begins.
void Machine::statement_word(Lexer &lexer, const Token &t)
{
    const uint8_t kw = t.kw;
    const Dialect d = dialect();
    // name: a label (before LOOP, BEGIN, or a T-SQL GOTO target).
    if (!end_kind_word(kw) && kw != kw_end && is_punct(lexer.peek(), ':')) {
        lexer.skip();
        return;
    }
    const uint8_t k = top_kind();
    Frame *f = top();
    switch (kw) {
    case kw_begin: begin_word(lexer); return;
    case kw_end: end_word(lexer); return;
    case kw_if: open_header(kw_if, d == Dialect::tsql ? k_tif : k_if); return;
    case kw_while: open_header(kw_while, d == Dialect::tsql ? k_twhile : k_while); return;
    case kw_for:
    case kw_foreach:
        if (d != Dialect::tsql) {
            open_header(kw_for, k_for);
            return;
        }
        break;
    case kw_loop:
        push(k_loop, width_);
        s_.previous = kw_loop;
        return;
    case kw_repeat:
        push(k_repeat, width_);
        s_.previous = kw_repeat;
        return;
    case kw_until:
        if (k == k_repeat) {
            open_header(kw_until);
            return;
        }
        break;
    case kw_case:
        if (d != Dialect::tsql) {
            open_header(kw_case, k_case);
            return;
        }
        begin_statement(kw_case);
        push_level(l_case);
        s_.previous = kw_case;
        return;
    case kw_else: else_word(); return;
    case kw_elsif:
    case kw_elseif:
        if (k == k_if) {
            open_header(kw);
            return;
        }
        break;
    case kw_when:
        if (f && (k == k_case || (blockish(k) && (f->flags & f_exc)))) {
            f->flags &= static_cast<uint8_t>(~f_arm);
            if (k != k_case && s_.previous == kw_exception && !first_on_line_) {
                f->flags |= f_flat; // EXCEPTION WHEN ... THEN on one line
            }
            open_header(kw_when);
            return;
        }
        break;
    case kw_exception:
        if (f && blockish(k)) {
            f->flags = static_cast<uint8_t>((f->flags | f_exc) & ~f_arm);
            s_.previous = kw_exception;
            return;
        }
        break;
    case kw_declare: {
        if (declare_section(d, lexer.peek())) {
            if (k != k_decl) {
                push(k_decl, width_);
            }
            s_.previous = 0;
            return;
        }
        break;
    }
    default: break;
    }
    begin_statement(kw);
    s_.previous = kw == kw_none ? p_operand : kw;
}

} // namespace

Place place_line(const State &before, std::string_view line, const Options &options)
{
    const Start st = scan_start(before, line, options);
    if (st.keep) {
        return {true, st.width};
    }
    const Decision d = decide(before, st, options);
    return {false, std::max<int64_t>(0, d.column)};
}

uint32_t line_kind(const State &before, std::string_view line, const Options &options)
{
    const Start st = scan_start(before, line, options);
    return decide(before, st, options).kind;
}

void next_state(State &state, std::string_view line, int64_t width, const Options &options)
{
    const Start st = scan_start(state, line, options);
    const size_t white = st.white;
    const int64_t own = st.width;
    Machine machine(state, options, width, own);
    if (st.keep) {
        if (state.lex.mode != mode_code) {
            machine.run(line.data(), line.data() + line.size(), false);
        }
        return;
    }
    if (st.unit_end) {
        const Token &a = st.t[0];
        if (a.type == Tok::word && a.kw == kw_delimiter) {
            // DELIMITER xx: the rest of the line's first run of non-blank bytes.
            const char *p = a.begin + a.size;
            const char *end = line.data() + line.size();
            while (p < end && (*p == ' ' || *p == '\t')) ++p;
            const char *q = p;
            while (q < end && *q != ' ' && *q != '\t' && *q != '\r') ++q;
            const size_t size = static_cast<size_t>(q - p);
            machine.unit_reset();
            std::memset(state.delimiter, 0, sizeof state.delimiter);
            if (size == 1 && *p == ';') {
                state.delimiter_length = 0;
            } else if (size > 0 && size <= sizeof state.delimiter) {
                state.delimiter_length = static_cast<uint8_t>(size);
                std::memcpy(state.delimiter, p, size);
            } else {
                state.delimiter_length = 0;
            }
            machine.hint(d_mysql, 8);
            return;
        }
        machine.unit_reset();
        machine.hint(a.type == Tok::word        ? d_tsql
                     : a.type == Tok::delimiter ? d_mysql
                     : a.type == Tok::at_end    ? d_db2
                                                : d_oracle,
                     8);
        return;
    }
    if (!st.comment) {
        if (state.body_pending) {
            state.body_offset = body_offset_of(state, own, options.indent);
            state.body_pending = 0;
        }
        Stack stack(state, options.indent);
        resolve(stack, state, st, options, false);
        machine.apply(stack);
    } else if (state.body_pending) {
        state.body_offset = body_offset_of(state, own, options.indent);
        state.body_pending = 0;
    }
    if (st.comment) {
        machine.run(line.data() + white, line.data() + line.size(), true);
    } else {
        machine.run_after(st, line.data() + line.size());
    }
}

} // namespace reindent::sql
