/*
 * Turns a chunk's characters into the parser's tokens. Characters come block by block from a
 * reader callback, and the lexer keeps one read-ahead character in ls->current. Scan builds each
 * token's text in a shared buffer and FilteredToken drops calls to switched-off names;
 * lua_lex_next and lua_lex_lookahead then hand the result to the parser. Strings go through
 * lua_lex_newstring, which anchors them in the table ls->h. lua_lex_init must have marked the
 * reserved words first, since Scan knows them only by that mark, and lua_lex_setinput must run
 * before the first token is read.
 */
#include "lvLex.h"

#include "lvDo.h"
#include "lvGC.h"
#include "lvNumber.h"
#include "lvState.h"
#include "lvString.h"
#include "lvTable.h"

#include <clocale>
#include <cstring>

// Process-wide switches, not per state: a change applies to every chunk lexed afterwards. The
// first two are read for each name token, so a change in the middle of a chunk takes effect there
// too.
int lua_keep_assert = 1;
int lua_keep_dbg = 1;
int lua_dump_big_endian = 0;

// Reads its arguments straight from the call frame, where the first one sits just above the
// function. A missing argument counts as false, so a call with only true sets the three flags to
// 1, 0, 0, and a call with none clears them all. Returns no results.
int l_set_loadfile_params(lua_State* L) {
    const lua_Value* first = L->ci->func + 1;
    const ptrdiff_t nargs = L->top - first;
    auto truth = [&](ptrdiff_t i) { return i < nargs && !lv_isfalse(first + i) ? 1 : 0; };
    lua_keep_assert = truth(0);
    lua_keep_dbg = truth(1);
    lua_dump_big_endian = truth(2);
    return 0;
}

// ---- input stream -------------------------------------------------------------------------

void lua_zio_init(lua_State* L, lua_InStream* z, lua_Reader reader, void* data) {
    z->L = L;
    z->reader = reader;
    z->data = data;
    // With no bytes buffered, the first read has to go to the reader.
    z->n = 0;
    z->p = nullptr;
}

// Asks the reader for the next block and returns its first byte, so n becomes size - 1 and p
// points at the second byte. A null or empty block means end of input and leaves n and p as they
// were.
int lua_zio_fill(lua_InStream* z) {
    size_t size = 0;
    const char* buff = z->reader(z->L, z->data, &size);
    if (buff == nullptr || size == 0) return LUA_EOZ;
    z->n = size - 1;
    z->p = buff;
    // Going through unsigned char keeps bytes of 128 and above positive, so none of them can be
    // mistaken for a negative end marker.
    return static_cast<unsigned char>(*z->p++);
}

// Copies n bytes across block borders and returns how many are missing, 0 on success. With n = 10
// and blocks of 6 and 8 bytes, it copies 6, refills, copies 4 and leaves 4 buffered.
size_t lua_zio_read(lua_InStream* z, void* b, size_t n) {
    char* dst = static_cast<char*>(b);
    while (n) {
        if (z->n == 0) {
            if (lua_zio_fill(z) == LUA_EOZ) return n;
            // lua_zio_fill has already consumed one byte; undoing that lets the copy below take
            // the block from its start.
            z->n++;  // put the first byte back
            z->p--;
        }
        size_t m = n <= z->n ? n : z->n;
        std::memcpy(dst, z->p, m);
        z->n -= m;
        z->p += m;
        dst += m;
        n -= m;
    }
    return 0;
}

// ---- token buffer -------------------------------------------------------------------------

void lua_buf_resize(lua_State* L, lua_TokenBuffer* b, size_t size) {
    // The allocator needs the old size to account for the block, so b->size may change only after
    // this call. The fill count b->n is left alone; shrinking below it is up to the caller.
    b->buffer = static_cast<char*>(lua_mem_realloc(L, b->buffer, b->size, size));
    b->size = size;
}

void lua_buf_free(lua_State* L, lua_TokenBuffer* b) { lua_buf_resize(L, b, 0); }

// ---- character classes --------------------------------------------------------------------

namespace {

// Bit flags, so one table entry can hold several classes: '7' is both kDigit and kXDigit, 'b' both
// kAlpha and kXDigit.
constexpr uint8_t kAlpha = 1, kDigit = 2, kXDigit = 4, kSpace = 8;

// Built at compile time and independent of the C locale. Entries are shifted by one, so index 0
// serves the end marker -1 and belongs to no class; the Is... helpers can therefore take
// ls->current without testing for the end first.
struct CharTable {
    uint8_t c[257];
    constexpr CharTable() : c{} {
        for (int ch = 0; ch < 256; ++ch) {
            uint8_t v = 0;
            if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_') v |= kAlpha;
            if (ch >= '0' && ch <= '9') v |= kDigit | kXDigit;
            if ((ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')) v |= kXDigit;
            if (ch == ' ' || (ch >= '\t' && ch <= '\r')) v |= kSpace;
            c[ch + 1] = v;
        }
    }
};
constexpr CharTable kCharTable;

inline bool IsAlpha(int c) { return kCharTable.c[c + 1] & kAlpha; }
inline bool IsAlnum(int c) { return kCharTable.c[c + 1] & (kAlpha | kDigit); }
inline bool IsDigit(int c) { return kCharTable.c[c + 1] & kDigit; }
inline bool IsXDigit(int c) { return kCharTable.c[c + 1] & kXDigit; }
inline bool IsSpace(int c) { return kCharTable.c[c + 1] & kSpace; }

// Indexed by token - LUA_FIRST_RESERVED, so the order must match the token codes. The reserved
// words come first because lua_lex_init marks the leading LUA_NUM_RESERVED entries; from "<eof>"
// on, the texts are only descriptions for messages.
const char* const kTokens[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if", "in",
    "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
    "//", "..", "...", "==", ">=", "<=", "~=", "<<", ">>", "::",
    "<eof>", "<number>", "<integer>", "<name>", "<string>"};

// Small enough that doubling any size below it cannot overflow size_t.
constexpr size_t kMaxBufSize = (size_t(1) << 62) - 1;

inline void Next(lua_Lexer* ls) { ls->current = lua_zio_getc(ls->z); }
inline bool IsNewline(int c) { return c == '\n' || c == '\r'; }

// Appends one character, growing the buffer by doubling: 0, 32, 64, 128 and so on. The buffer may
// move, so no pointer into it may be kept across a call.
void Save(lua_Lexer* ls, int c) {
    lua_TokenBuffer* b = ls->buff;
    if (b->n + 1 > b->size) {
        // Token 0 leaves out the "near" part of the message; quoting the token would call Save
        // again on the full buffer.
        if (b->size >= kMaxBufSize) lua_lex_error(ls, "lexical element too long", 0);
        size_t newsize = b->size ? b->size * 2 : 32;
        if (newsize > kMaxBufSize) newsize = kMaxBufSize;
        lua_buf_resize(ls->L, b, newsize);
    }
    b->buffer[b->n++] = static_cast<char>(c);
}

inline void SaveAndNext(lua_Lexer* ls) {
    Save(ls, ls->current);
    Next(ls);
}

// Skips one line break (\n, \r, \n\r or \r\n) and counts it.
void IncLineNumber(lua_Lexer* ls) {
    // Only a different second character belongs to the same break: "\r\n" counts as one line,
    // "\n\n" as two.
    int old = ls->current;
    Next(ls);
    if (IsNewline(ls->current) && ls->current != old) Next(ls);
    // Stops before the int line counter can overflow.
    if (++ls->linenumber >= 2147483647) lua_lex_error(ls, "chunk has too many lines", 0);
}

// Unlike CheckNext2, this does not save the character; it serves operators, whose text is never
// taken from the buffer.
bool CheckNext1(lua_Lexer* ls, int c) {
    if (ls->current == c) {
        Next(ls);
        return true;
    }
    return false;
}

// Saves the current character when it is one of the two in set.
bool CheckNext2(lua_Lexer* ls, const char* set) {
    if (ls->current == set[0] || ls->current == set[1]) {
        SaveAndNext(ls);
        return true;
    }
    return false;
}

// Covers the whole buffer, so a numeral with several points has all of them changed.
void ReplaceDecPoint(lua_TokenBuffer* b, char from, char to) {
    for (size_t n = b->n; n-- > 0;)
        if (b->buffer[n] == from) b->buffer[n] = to;
}

// Needs the closing '\0' already saved, because the conversion reads a C string.
bool ConvertBuffer(lua_Lexer* ls, lvNumeral* out) {
    return lua_num_str2num(ls->buff->buffer, out) != 0;
}

// Collects greedily and leaves judging the form to the conversion. "3..2" is swallowed whole and
// rejected, and "3and" is read as "3a", also malformed. When called for ".5", the point is already
// in the buffer.
int ReadNumeral(lua_Lexer* ls, lua_SemInfo* seminfo) {
    const char* expo = "Ee";
    int first = ls->current;
    SaveAndNext(ls);
    // In a hexadecimal numeral 'e' is a digit and 'p' starts the exponent, so 0xe+1 gives three
    // tokens while 3e+1 gives one.
    if (first == '0' && CheckNext2(ls, "xX")) expo = "Pp";
    for (;;) {
        // The exponent letter is tested before the digits because 'e' passes IsXDigit too; a sign
        // is accepted only right after it.
        if (CheckNext2(ls, expo))
            CheckNext2(ls, "-+");
        else if (IsXDigit(ls->current) || ls->current == '.')
            SaveAndNext(ls);
        else
            break;
    }
    Save(ls, '\0');
    // The source is written with '.', but an earlier numeral may have switched this lexer to the
    // locale's point, which the conversion then expects.
    if (ls->decpoint != '.') ReplaceDecPoint(ls->buff, '.', ls->decpoint);
    lvNumeral v;
    if (!ConvertBuffer(ls, &v)) {
        // Try the locale's decimal point before giving up.
        char old = ls->decpoint;
        const lconv* lc = localeconv();
        // Stored in the lexer, so later numerals of the chunk use this point at once.
        ls->decpoint = (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point[0] : '.';
        ReplaceDecPoint(ls->buff, old, ls->decpoint);
        if (!ConvertBuffer(ls, &v)) {
            // The error quotes the buffer, so the points go back to '.' first.
            ReplaceDecPoint(ls->buff, ls->decpoint, '.');
            lua_lex_error(ls, "malformed number", TK_FLT);
        }
    }
    if (v.isInt) {
        seminfo->i = v.i;
        return TK_INT;
    }
    seminfo->r = v.n;
    return TK_FLT;
}

// Reads a '[' or ']' and the '=' run after it. Returns the level (the count of '=') when the
// same bracket follows, else -(count) - 1: -1 for a lone bracket, below -1 when '=' were read.
int SkipSep(lua_Lexer* ls) {
    int count = 0;
    int s = ls->current;
    SaveAndNext(ls);
    while (ls->current == '=') {
        SaveAndNext(ls);
        count++;
    }
    // The second bracket is left unread for the caller. "[==[" gives 2, "[" before any other
    // character gives -1, and "[=x" gives -2.
    return ls->current == s ? count : (-count) - 1;
}

// Reads a long string, or a long comment when seminfo is null, up to a closing bracket of level
// sep. SkipSep has already taken the opening bracket and its '=' run.
void ReadLongString(lua_Lexer* ls, lua_SemInfo* seminfo, int sep) {
    int line = ls->linenumber;
    SaveAndNext(ls);  // second '['
    // A line break right after the opening bracket is not part of the text.
    if (IsNewline(ls->current)) IncLineNumber(ls);
    for (;;) {
        switch (ls->current) {
            case LUA_EOZ: {
                const char* what = seminfo ? "string" : "comment";
                const char* msg = lua_obj_pushfstring(ls->L, "unfinished long %s (starting at line %d)", what, line);
                lua_lex_error(ls, msg, TK_EOS);
            }
            case ']':
                // On a mismatch the characters are already saved as text and the bracket that
                // stopped SkipSep is still current, so it can open the real end: at level 1,
                // "]]=]" fails on the first ']' and closes on the second.
                if (SkipSep(ls) == sep) {
                    SaveAndNext(ls);  // second ']'
                    goto done;
                }
                break;
            case '\n':
            case '\r':
                // Whatever form the break has in the source, the string gets a single '\n'.
                Save(ls, '\n');
                IncLineNumber(ls);
                // Comment text is not needed, so the buffer is emptied instead of growing with the
                // comment.
                if (!seminfo) ls->buff->n = 0;
                break;
            default:
                if (seminfo)
                    SaveAndNext(ls);
                else
                    Next(ls);
        }
    }
done:
    // Each delimiter is 2 + sep characters long. For "[=[ab]=]" the buffer holds 8 characters, so
    // the text starts at offset 3 and has length 8 - 6 = 2.
    if (seminfo)
        seminfo->ts = lua_lex_newstring(ls, ls->buff->buffer + (2 + sep), ls->buff->n - 2 * (2 + sep));
}

[[noreturn]] void EscError(lua_Lexer* ls, const char* msg) {
    if (ls->current != LUA_EOZ) SaveAndNext(ls);  // show the escape as written
    lua_lex_error(ls, msg, TK_STRING);
}

void EscCheck(lua_Lexer* ls, bool c, const char* msg) {
    if (!c) EscError(ls, msg);
}

// Saves the character before the digit, then checks the digit and leaves it current, so the caller
// decides when to move past it.
int GetHexa(lua_Lexer* ls) {
    SaveAndNext(ls);
    EscCheck(ls, IsXDigit(ls->current), "hexadecimal digit expected");
    return lua_obj_hexavalue(ls->current);
}

int ReadHexaEsc(lua_Lexer* ls) {
    // For \x41 this gives 4, then 0x41. The buffer then holds three characters of the escape: two
    // go here and the last at only_save. The second digit is still current and is skipped at
    // read_save.
    int r = GetHexa(ls);
    r = (r << 4) + GetHexa(ls);
    ls->buff->n -= 2;  // drop '\' and 'x'
    return r;
}

unsigned long ReadUtf8Esc(lua_Lexer* ls) {
    size_t i = 4;  // chars to drop: '\', 'u', '{' and the first digit
    SaveAndNext(ls);  // 'u'
    EscCheck(ls, ls->current == '{', "missing '{'");
    unsigned long r = static_cast<unsigned long>(GetHexa(ls));
    while (SaveAndNext(ls), IsXDigit(ls->current)) {
        i++;
        r = (r << 4) + static_cast<unsigned long>(lua_obj_hexavalue(ls->current));
        // Checked after each digit, so r cannot overflow however many digits follow.
        EscCheck(ls, r <= 0x10FFFF, "UTF-8 value too large");
    }
    EscCheck(ls, ls->current == '}', "missing '}'");
    Next(ls);
    ls->buff->n -= i;
    return r;
}

void Utf8Esc(lua_Lexer* ls) {
    char buff[8];
    int n = lua_obj_utf8esc(buff, ReadUtf8Esc(ls));
    // The bytes sit at the end of the 8-byte array; a two-byte sequence is read from indexes 6 and
    // 7.
    for (; n > 0; n--) Save(ls, buff[8 - n]);
}

// Takes at most three digits, so "\0651" is character 65 followed by the text "1". It stops on the
// character after the digits, which is why its caller goes to only_save.
int ReadDecEsc(lua_Lexer* ls) {
    int i, r = 0;
    for (i = 0; i < 3 && IsDigit(ls->current); i++) {
        r = 10 * r + ls->current - '0';
        SaveAndNext(ls);
    }
    // Checked while the digits are still in the buffer, so the message shows them.
    EscCheck(ls, r <= 255, "decimal escape too large");
    ls->buff->n -= size_t(i);
    return r;
}

// Reads a quoted string up to del. Escapes are saved raw first, so that errors can quote them,
// then replaced by their value. They leave by three ways: read_save steps over a last character
// still current, only_save is for escapes already fully read, and no_save is for those that left
// the buffer in order themselves.
void ReadString(lua_Lexer* ls, int del, lua_SemInfo* seminfo) {
    SaveAndNext(ls);  // the delimiter goes into the buffer for messages
    while (ls->current != del) {
        switch (ls->current) {
            case LUA_EOZ:
                lua_lex_error(ls, "unfinished string", TK_EOS);
            case '\n':
            case '\r':
                lua_lex_error(ls, "unfinished string", TK_STRING);
            case '\\': {
                int c;
                SaveAndNext(ls);  // keep '\' for messages
                switch (ls->current) {
                    case 'a': c = '\a'; goto read_save;
                    case 'b': c = '\b'; goto read_save;
                    case 'f': c = '\f'; goto read_save;
                    case 'n': c = '\n'; goto read_save;
                    case 'r': c = '\r'; goto read_save;
                    case 't': c = '\t'; goto read_save;
                    case 'v': c = '\v'; goto read_save;
                    case 'x': c = ReadHexaEsc(ls); goto read_save;
                    case 'u': Utf8Esc(ls); goto no_save;
                    case '\n':
                    case '\r':
                        // This already moves past the break, so reading another character at
                        // read_save would lose the first one of the next line.
                        IncLineNumber(ls);
                        c = '\n';
                        goto only_save;
                    case '\\':
                    case '"':
                    case '\'':
                        c = ls->current;
                        goto read_save;
                    case LUA_EOZ: goto no_save;  // the loop reports it
                    case 'z': {
                        ls->buff->n -= 1;  // drop '\'
                        Next(ls);
                        while (IsSpace(ls->current)) {
                            if (IsNewline(ls->current))
                                IncLineNumber(ls);
                            else
                                Next(ls);
                        }
                        goto no_save;
                    }
                    default: {
                        EscCheck(ls, IsDigit(ls->current), "invalid escape sequence");
                        c = ReadDecEsc(ls);
                        goto only_save;
                    }
                }
            read_save:
                Next(ls);
            only_save:
                ls->buff->n -= 1;  // drop the backslash
                Save(ls, c);
            no_save:
                break;
            }
            default:
                SaveAndNext(ls);
        }
    }
    SaveAndNext(ls);  // closing delimiter
    // Strips the two delimiters; for an empty string the buffer holds 2 characters and the length
    // is 0.
    seminfo->ts = lua_lex_newstring(ls, ls->buff->buffer + 1, ls->buff->n - 2);
}

// Reads one token from the raw input, skipping blanks and comments, and leaves ls->current on the
// character after it. Single-character tokens are returned as their own character code. The buffer
// keeps the raw text of names, strings and numerals for TokenText.
int Scan(lua_Lexer* ls, lua_SemInfo* seminfo) {
    ls->buff->n = 0;
    for (;;) {
        switch (ls->current) {
            case '\n':
            case '\r':
                IncLineNumber(ls);
                break;
            case ' ':
            case '\f':
            case '\t':
            case '\v':
                Next(ls);
                break;
            case '-': {
                Next(ls);
                if (ls->current != '-') return '-';
                Next(ls);
                if (ls->current == '[') {
                    int sep = SkipSep(ls);
                    // The bracket and '=' run saved by SkipSep are comment text, not part of a
                    // token.
                    ls->buff->n = 0;
                    if (sep >= 0) {
                        ReadLongString(ls, nullptr, sep);
                        ls->buff->n = 0;
                        break;
                    }
                }
                while (!IsNewline(ls->current) && ls->current != LUA_EOZ) Next(ls);
                // The line break stays current, so the next round counts it. A start such as
                // "--[=x" also ends up here, as a short comment.
                break;
            }
            case '[': {
                int sep = SkipSep(ls);
                if (sep >= 0) {
                    ReadLongString(ls, seminfo, sep);
                    return TK_STRING;
                }
                if (sep != -1) lua_lex_error(ls, "invalid long string delimiter", TK_STRING);
                return '[';
            }
            case '=':
                Next(ls);
                return CheckNext1(ls, '=') ? int(TK_EQ) : '=';
            case '<':
                Next(ls);
                if (CheckNext1(ls, '=')) return TK_LE;
                if (CheckNext1(ls, '<')) return TK_SHL;
                return '<';
            case '>':
                Next(ls);
                if (CheckNext1(ls, '=')) return TK_GE;
                if (CheckNext1(ls, '>')) return TK_SHR;
                return '>';
            case '/':
                Next(ls);
                return CheckNext1(ls, '/') ? int(TK_IDIV) : '/';
            case '~':
                Next(ls);
                return CheckNext1(ls, '=') ? int(TK_NE) : '~';
            case ':':
                Next(ls);
                return CheckNext1(ls, ':') ? int(TK_DBCOLON) : ':';
            case '"':
            case '\'':
                ReadString(ls, ls->current, seminfo);
                return TK_STRING;
            case '.':
                // Saved because the point may begin a numeral such as ".5".
                SaveAndNext(ls);
                if (CheckNext1(ls, '.')) {
                    if (CheckNext1(ls, '.')) return TK_DOTS;
                    return TK_CONCAT;
                }
                if (!IsDigit(ls->current)) return '.';
                return ReadNumeral(ls, seminfo);
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                return ReadNumeral(ls, seminfo);
            case LUA_EOZ:
                // The end marker is not consumed, so further calls keep returning TK_EOS.
                return TK_EOS;
            default: {
                if (IsAlpha(ls->current)) {
                    do {
                        SaveAndNext(ls);
                    } while (IsAlnum(ls->current));
                    lua_String* ts = lua_lex_newstring(ls, ls->buff->buffer, ls->buff->n);
                    seminfo->ts = ts;
                    // extra holds the reserved word's index plus one, 0 meaning an ordinary name.
                    // "and" has 1 and maps to LUA_FIRST_RESERVED, "break" has 2 and maps to the
                    // next code.
                    if (ts->tt == LV_SHRSTR && ts->extra > 0) return ts->extra - 1 + LUA_FIRST_RESERVED;
                    return TK_NAME;
                }
                int c = ls->current;
                Next(ls);
                return c;
            }
        }
    }
}

// The compared lengths, 7 and 4, include the final '\0'.
bool IsFilteredName(const lua_String* ts) {
    if (ts->tt != LV_SHRSTR) return false;
    const char* s = lv_getstr(ts);
    if (!lua_keep_assert && ts->shrlen == 6 && std::memcmp(s, "assert", 7) == 0) return true;
    if (!lua_keep_dbg && ts->shrlen == 3 && std::memcmp(s, "dbg", 4) == 0) return true;
    return false;
}

// The call filter: every token the parser reads comes through here. A call of a filtered
// name with a parenthesised argument list is removed whole, tokens only (no grammar).
int FilteredToken(lua_Lexer* ls, lua_SemInfo* seminfo) {
    if (ls->held.token != TK_EOS) {
        // Read past a kept name; delivered as is, without a second pass through the filter.
        int t = ls->held.token;
        *seminfo = ls->held.seminfo;
        ls->held.token = TK_EOS;
        return t;
    }
    int t = Scan(ls, seminfo);
    // A loop, because the token after a removed call may start another one, as in "assert(a)
    // dbg(b) x".
    while (t == TK_NAME && (!lua_keep_assert || !lua_keep_dbg) && IsFilteredName(seminfo->ts)) {
        lua_SemInfo next;
        int n = Scan(ls, &next);
        if (n != '(') {
            // TK_EOS also marks the slot as empty. Holding an end of input is therefore the same
            // as holding nothing, and the next Scan reports the end again.
            ls->held.token = n;
            ls->held.seminfo = next;
            return t;
        }
        // Parentheses inside strings or comments do not count, since Scan never returns them as
        // tokens. For "(f(x))" the depth runs 1, 2, 1, 0.
        int depth = 1;
        while (depth > 0) {
            n = Scan(ls, &next);
            // An argument list that never closes swallows the rest of the chunk, and the parser
            // sees its end.
            if (n == TK_EOS) return TK_EOS;
            if (n == '(')
                depth++;
            else if (n == ')')
                depth--;
        }
        t = Scan(ls, seminfo);
    }
    return t;
}

// Tokens with variable text are quoted from the buffer, so they appear as written, such as a
// string with its opening quote; the others have a fixed text.
const char* TokenText(lua_Lexer* ls, int token) {
    switch (token) {
        case TK_NAME:
        case TK_STRING:
        case TK_FLT:
        case TK_INT:
            Save(ls, '\0');
            return lua_obj_pushfstring(ls->L, "'%s'", ls->buff->buffer);
        default:
            return lua_lex_token2str(ls, token);
    }
}

}  // namespace

// ---- interface ----------------------------------------------------------------------------

void lua_lex_init(lua_State* L) {
    lua_String* e = lua_str_new(L, "_ENV");
    lua_gc_fix(L, e);
    // The marked strings must stay alive: Scan relies on the mark in the string object, and one
    // collected and made again would be read as a plain name.
    for (int i = 0; i < LUA_NUM_RESERVED; i++) {
        lua_String* ts = lua_str_new(L, kTokens[i]);
        lua_gc_fix(L, ts);
        ts->extra = static_cast<uint8_t>(i + 1);
    }
}

const char* lua_lex_token2str(lua_Lexer* ls, int token) {
    if (token < LUA_FIRST_RESERVED) return lua_obj_pushfstring(ls->L, "'%c'", token);
    const char* s = kTokens[token - LUA_FIRST_RESERVED];
    // Operators and reserved words are quoted; descriptions such as <eof> are not.
    if (token < TK_EOS) return lua_obj_pushfstring(ls->L, "'%s'", s);
    return s;
}

// Raises a syntax error of the form "chunk:line: message near 'token'" and does not return. Token
// 0 leaves out the "near" part.
void lua_lex_error(lua_Lexer* ls, const char* msg, int token) {
    char buff[LUA_IDSIZE];
    if (ls->source)
        lua_obj_chunkid(buff, lv_getstr(ls->source), LUA_IDSIZE);
    else
        std::memcpy(buff, "?", 2);
    msg = lua_obj_pushfstring(ls->L, "%s:%d: %s", buff, ls->linenumber, msg);
    if (token) lua_obj_pushfstring(ls->L, "%s near %s", msg, TokenText(ls, token));
    lua_throw(ls->L, LUA_ERRSYNTAX);
}

void lua_lex_syntaxerror(lua_Lexer* ls, const char* msg) { lua_lex_error(ls, msg, ls->t.token); }

// Returns one string object per distinct text in the chunk and keeps it reachable through ls->h
// while the chunk is compiled.
lua_String* lua_lex_newstring(lua_Lexer* ls, const char* str, size_t l) {
    lua_State* L = ls->L;
    lua_String* ts = lua_str_newlstr(L, str, l);
    lv_checkstack(L, 1);
    lv_setsvalue(L->top, ts);  // protect it while the table may grow
    L->top++;
    lua_Value* o = lua_table_set(L, ls->h, L->top - 1);
    if (lv_isnil(o)) {
        // Any value but nil would do; it marks the key as present, so that the next lookup finds
        // it.
        lv_setbval(o, 1);
        // Runs only once the string is in the table, and while it is still on the stack.
        lv_gccheck(L);
    } else {
        // Same text seen before in this chunk: use that object. Strings live in the hash
        // part, where the key follows the value in the node.
        lua_Node* n = reinterpret_cast<lua_Node*>(o);
        ts = lv_tsvalue(lv_gkey(n));
    }
    L->top--;
    return ts;
}

// Prepares the lexer for a chunk whose first character the caller has already read. ls->buff must
// be set beforehand, as it is resized here; ls->h is not set here either and is needed by the
// first string or name.
void lua_lex_setinput(lua_State* L, lua_Lexer* ls, lua_InStream* z, lua_String* source, int firstchar) {
    ls->t.token = 0;
    ls->decpoint = '.';
    ls->L = L;
    ls->current = firstchar;
    ls->lookahead.token = TK_EOS;
    ls->held.token = TK_EOS;
    ls->z = z;
    ls->fs = nullptr;
    ls->linenumber = 1;
    ls->lastline = 1;
    ls->source = source;
    ls->envn = lua_str_new(L, "_ENV");
    lua_buf_resize(L, ls->buff, 32);
}

void lua_lex_next(lua_Lexer* ls) {
    // Taken before reading on, so lastline is the line reached when the token now being replaced
    // was read, unless a lookahead has already moved linenumber further.
    ls->lastline = ls->linenumber;
    if (ls->lookahead.token != TK_EOS) {
        ls->t = ls->lookahead;
        ls->lookahead.token = TK_EOS;
    } else {
        ls->t.token = FilteredToken(ls, &ls->t.seminfo);
    }
}

// Peeks one token ahead without touching ls->t; repeated calls return the same token until
// lua_lex_next takes it. It shares the buffer with the current token, so the buffer then holds the
// later text.
int lua_lex_lookahead(lua_Lexer* ls) {
    if (ls->lookahead.token == TK_EOS) ls->lookahead.token = FilteredToken(ls, &ls->lookahead.seminfo);
    return ls->lookahead.token;
}
