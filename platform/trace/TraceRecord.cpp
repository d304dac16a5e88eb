/*
 * Packs a trace call into a record of bytes and later turns such a record back into a line of
 * text. Capture runs on the tracing thread and copies the format with its arguments, or the events
 * of an object's dump, behind a Head; the formatting waits until text() reads the record. Writer
 * and Reader must walk the same fields in the same order, and both sides take the format apart
 * with parse(), so a change to one side needs its match on the other. What cannot be kept this way
 * is formatted at once and stored as plain text. textForSignal() is a second, reduced renderer
 * that allocates nothing and calls no stdio.
 */
#include "trace/TraceRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>

namespace TraceRecord {

namespace {

// ---- writing and reading record bytes ---------------------------------------

class Writer {
public:
    explicit Writer(char* out) : _out(out) {}
    bool ok() const { return !_overflow; }
    size_t size() const { return _pos; }
    // Overflow sticks: once one field does not fit, later and smaller ones are dropped too, so a
    // record never has a gap in the middle. The caller asks ok() once at the end and then discards
    // the whole attempt.
    void put(const void* p, size_t n) {
        if (_overflow || n > MAX_BYTES - _pos) {
            _overflow = true;
            return;
        }
        std::memcpy(_out + _pos, p, n);
        _pos += n;
    }
    // The tag goes in front of the value so that Reader::value() can tell when the two sides have
    // lost step.
    template <class T>
    void value(char tag, T v) {
        put(&tag, 1);
        put(&v, sizeof v);
    }
    // Length, bytes, NUL. A null string is a length of ~0 and no bytes.
    void str(const char* s, size_t n) {
        // "ab" takes 7 bytes: 4 of length, 2 of text and the NUL, which lets the reader hand out a
        // pointer into the record instead of a copy.
        uint32_t len = s ? static_cast<uint32_t>(n) : ~0u;
        put(&len, sizeof len);
        if (s) {
            put(s, n);
            put("", 1);
        }
    }
    void str(const char* s) { str(s, s ? std::strlen(s) : 0); }

private:
    char* _out;
    // Starts behind the Head, which head() fills in last, when the size is known; size() therefore
    // counts the Head as well.
    size_t _pos = sizeof(Head);
    bool _overflow = false;
};

// A cursor over the bytes between the Head and the record's end. A read that would pass the end
// sets _bad, and from then on get() yields zero values without moving, so callers may check ok()
// after a group of reads.
class Reader {
public:
    Reader(const char* p, const char* end) : _p(p), _end(end) {}
    bool ok() const { return !_bad; }
    bool more() const { return !_bad && _p < _end; }
    template <class T>
    T get() {
        T v{};
        if (_bad || sizeof v > static_cast<size_t>(_end - _p)) {
            _bad = true;
            return v;
        }
        // Fields are packed without padding, so a value may lie at any address and has to be
        // copied out, not read through a cast pointer.
        std::memcpy(&v, _p, sizeof v);
        _p += sizeof v;
        return v;
    }
    template <class T>
    T value(char tag) {
        // After a wrong tag the value is not read at all, as its size would be a guess.
        if (get<char>() != tag) _bad = true;
        return _bad ? T{} : get<T>();
    }
    // Null for a null string; else NUL-terminated in the record.
    const char* str() {
        uint32_t len = get<uint32_t>();
        if (_bad || len == ~0u) return nullptr;
        // Equality is refused as well because the NUL must still fit: a length of 2 needs 3 bytes
        // left.
        if (len >= static_cast<size_t>(_end - _p)) {
            _bad = true;
            return "";
        }
        // The pointer is into the record itself and lives only as long as the caller's buffer
        // does.
        const char* s = _p;
        _p += len + 1;
        return s;
    }

private:
    const char* _p;
    const char* _end;
    bool _bad = false;
};

// ---- printf conversions ------------------------------------------------------

struct Spec {
    // Seven flags and a NUL; parse() skips further ones. The array starts zeroed, so it can be
    // used as a C string.
    char flags[8] = {};
    bool starWidth = false, starPrec = false, hasPrec = false;
    int width = -1, prec = -1;
    // At most two length letters and a NUL, compared as a string by lenIs().
    char len[3] = {};
    char conv = 0;
};

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Moves p past all the digits but stops adding them once the value has six, which keeps the int
// from overflowing: "1234567" gives 123456.
int digits(const char*& p) {
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000) v = v * 10 + (*p - '0');
        ++p;
    }
    return v;
}

// p stands on '%'; on success it is moved past the conversion. False for
// what the buffer does not keep apart (positional arguments, wide strings,
// %n, unknown conversions): such a line is formatted at once instead.
bool parse(const char*& p, Spec& s) {
    // Works on a copy, so a failed parse leaves p on the '%'. "%-5ld" gives flags "-", width 5,
    // length "l" and conversion 'd'.
    const char* q = p + 1;
    size_t nf = 0;
    while (isFlag(*q)) {
        if (nf + 1 < sizeof s.flags) s.flags[nf++] = *q;
        ++q;
    }
    if (*q == '*') {
        s.starWidth = true;
        ++q;
    } else if (*q >= '0' && *q <= '9') {
        s.width = digits(q);
    }
    // In "%1$d" the 1 has just been read as a width; the '$' shows that it was an argument
    // position.
    if (*q == '$') return false;
    if (*q == '.') {
        ++q;
        s.hasPrec = true;
        if (*q == '*') {
            s.starPrec = true;
            ++q;
        } else {
            // A point without digits gives precision 0, as printf has it.
            s.prec = digits(q);
        }
    }
    size_t nl = 0;
    while (nl < 2 && (*q == 'h' || *q == 'l' || *q == 'j' || *q == 'z' || *q == 't' || *q == 'L' ||
                      *q == 'q')) {
        s.len[nl++] = *q++;
    }
    // A format that ends inside a conversion puts the NUL here, which falls to the default case,
    // so p never moves past the end of the string.
    s.conv = *q;
    switch (s.conv) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
    case 'p': case 'm': case '%':
        break;
    case 'c': case 's':
        if (nl) return false;  // wide characters and strings
        break;
    default: return false;
    }
    p = q + 1;
    return true;
}

bool lenIs(const Spec& s, const char* l) { return std::strcmp(s.len, l) == 0; }

// Takes the list by reference so that the caller's position moves on. Each branch must fetch the
// type printf would fetch, or the arguments after it are misread. Types shorter than int arrive as
// int and are cut back here: 300 under "%hhd" is kept as 44.
long long signedArg(const Spec& s, va_list& ap) {
    if (lenIs(s, "hh")) return static_cast<signed char>(va_arg(ap, int));
    if (lenIs(s, "h")) return static_cast<short>(va_arg(ap, int));
    if (lenIs(s, "l")) return va_arg(ap, long);
    if (lenIs(s, "ll") || lenIs(s, "q") || lenIs(s, "L")) return va_arg(ap, long long);
    if (lenIs(s, "j")) return va_arg(ap, intmax_t);
    if (lenIs(s, "z")) return static_cast<long long>(va_arg(ap, ssize_t));
    if (lenIs(s, "t")) return va_arg(ap, ptrdiff_t);
    return va_arg(ap, int);
}

unsigned long long unsignedArg(const Spec& s, va_list& ap) {
    if (lenIs(s, "hh")) return static_cast<unsigned char>(va_arg(ap, unsigned));
    if (lenIs(s, "h")) return static_cast<unsigned short>(va_arg(ap, unsigned));
    if (lenIs(s, "l")) return va_arg(ap, unsigned long);
    if (lenIs(s, "ll") || lenIs(s, "q") || lenIs(s, "L")) return va_arg(ap, unsigned long long);
    if (lenIs(s, "j")) return va_arg(ap, uintmax_t);
    if (lenIs(s, "z")) return va_arg(ap, size_t);
    if (lenIs(s, "t")) return static_cast<size_t>(va_arg(ap, ptrdiff_t));
    return va_arg(ap, unsigned);
}

bool isSigned(char c) { return c == 'd' || c == 'i'; }
bool isUnsigned(char c) { return c == 'u' || c == 'o' || c == 'x' || c == 'X'; }
// strchr also finds the terminating NUL, so c must not be 0; parse() accepts no such conversion.
bool isFloat(char c) { return std::strchr("fFeEgGaA", c) != nullptr; }

// The remaining fields stay zero here; the buffer sets channel, severity, delimiter mark and time
// when it stores the record.
void head(char* out, Kind kind, size_t size) {
    Head h{};
    h.size = static_cast<uint32_t>(size);
    h.kind = kind;
    std::memcpy(out, &h, sizeof h);
}

size_t captureText(char* out, const char* text, size_t n) {
    Writer w(out);
    // Takes off the Head, the length field and the NUL, so the str() below cannot overflow and
    // longer text is cut instead.
    size_t room = MAX_BYTES - sizeof(Head) - sizeof(uint32_t) - 1;
    w.str(text, n < room ? n : room);
    head(out, TEXT, w.size());
    return w.size();
}

// The old way, for formats the record does not take apart.
size_t formatNow(char* out, const char* fmt, va_list ap) {
    // vsnprintf returns the length the full text would have had, so a result that does not fit is
    // brought down to what the array holds. On a formatting error the bare format is stored, so
    // the line is not lost.
    char text[MAX_BYTES];
    int n = vsnprintf(text, sizeof text, fmt, ap);
    if (n < 0) return captureText(out, fmt, std::strlen(fmt));
    return captureText(out, text, static_cast<size_t>(n) < sizeof text ? size_t(n) : sizeof text - 1);
}

// ---- dumped objects ----------------------------------------------------------

enum Op : char { BEGIN = 'B', TEXTV = 'T', UNS = 'U', INT = 'I', BOOLV = 'O', DBL = 'D',
                 OPEN = '{', CLOSE = '}' };

// Stands in for a text formatter while an object dumps itself and writes down each call as an
// operation byte, a label and, where there is one, a value. dumpText() replays the calls later,
// when the object may be gone.
class Recorder : public Dump::IFormatter {
public:
    explicit Recorder(Writer& w) : _w(w) {}
    void begin(const char* name, const Dump::DumpFlags&) override { op(BEGIN, name); }
    void writeText(const char* label, const std::string& v) override {
        op(TEXTV, label);
        _w.str(v.data(), v.size());
    }
    void writeUnsigned(const char* label, unsigned long long v) override { op(UNS, label); _w.put(&v, sizeof v); }
    void writeInt(const char* label, long long v) override { op(INT, label); _w.put(&v, sizeof v); }
    void writeBool(const char* label, bool v) override {
        op(BOOLV, label);
        char c = v ? 1 : 0;
        _w.put(&c, 1);
    }
    void writeDouble(const char* label, double v) override { op(DBL, label); _w.put(&v, sizeof v); }
    void openLevel(const char* label) override { op(OPEN, label); }
    // Has no label, but a null one is still written, because the reader expects a label after each
    // operation byte.
    void closeLevel() override { op(CLOSE, nullptr); }

private:
    void op(Op o, const char* label) {
        char c = o;
        _w.put(&c, 1);
        _w.str(label);
    }
    Writer& _w;
};

std::string dumpText(Reader& r) {
    const char* label = r.str();
    Dump::TextFormatter f;
    // Default flags will do: the dump level already took effect when the object chose what to
    // write to the Recorder.
    Dump::DumpFlags flags;
    while (r.more()) {
        char o = r.get<char>();
        const char* l = r.str();
        switch (o) {
        case BEGIN: f.begin(l, flags); break;
        case TEXTV: {
            const char* v = r.str();
            f.writeText(l, v ? v : "");
            break;
        }
        case UNS: f.writeUnsigned(l, r.get<unsigned long long>()); break;
        case INT: f.writeInt(l, r.get<long long>()); break;
        case BOOLV: f.writeBool(l, r.get<char>() != 0); break;
        case DBL: f.writeDouble(l, r.get<double>()); break;
        case OPEN: f.openLevel(l); break;
        case CLOSE: f.closeLevel(); break;
        // The length of an unknown operation's value is not known either, so the replay ends with
        // what it has.
        default: return std::string(label ? label : "") + " " + f.str();
        }
    }
    return std::string(label ? label : "") + " " + f.str();
}

// ---- rendering -----------------------------------------------------------------

// Width of a conversion as printf takes it: a negative star value means
// left-justified. -1: none.
struct Width {
    bool left = false;
    int n = -1;
};

Width widthOf(const Spec& s, Reader& r) {
    Width w;
    if (!s.starWidth) {
        w.n = s.width;
        return w;
    }
    int v = r.value<int>('W');
    if (v < 0) {
        w.left = true;
        // The smallest int has no positive counterpart and negating it would overflow, so it
        // counts as width 0. Any other negative value is turned round: -8 means left-justified in
        // 8 columns.
        v = v == -2147483647 - 1 ? 0 : -v;
    }
    w.n = v;
    return w;
}

int precOf(const Spec& s, Reader& r) {
    // A star precision is read even if it turns out negative, since it takes up space in the
    // record; negative then means none, as in printf.
    int p = s.starPrec ? r.value<int>('W') : s.prec;
    return s.hasPrec && p >= 0 ? p : -1;
}

// The conversion as printf is to see it: stars resolved, integers widened
// to the long long they were kept as.
void rebuild(const Spec& s, Width w, int prec, char* out, size_t room) {
    // "%0*hd" with a width of 8 becomes "%08lld". At its longest the result has 33 characters,
    // seven flags and two ten-digit numbers included, which fits the caller's 64 bytes.
    std::string spec = "%";
    spec += s.flags;
    if (w.left) spec += '-';
    if (w.n >= 0) spec += std::to_string(w.n);
    if (prec >= 0) spec += "." + std::to_string(prec);
    char conv = s.conv;
    if (isSigned(conv) || isUnsigned(conv)) spec += "ll";
    else if (isFloat(conv) && lenIs(s, "L")) spec += 'L';
    // The error text was already looked up at capture, so it is printed as an ordinary string.
    if (conv == 'm') conv = 's';
    spec += conv;
    std::snprintf(out, room, "%s", spec.c_str());
}

template <class T>
void append(std::string& out, const char* spec, T v) {
    // Tries a stack buffer first; snprintf reports the full length, so a longer result is
    // formatted once more into a string of exactly that size plus the NUL.
    char small[256];
    int n = std::snprintf(small, sizeof small, spec, v);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), spec, v);
    out.append(big.data(), static_cast<size_t>(n));
}

std::string printfText(Reader& r) {
    const char* fmt = r.str();
    if (!fmt) return "";
    std::string out;
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            const char* q = std::strchr(p, '%');
            size_t n = q ? static_cast<size_t>(q - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        Spec s;
        if (!parse(p, s)) break;  // cannot happen: the capture parsed it
        if (s.conv == '%') {
            out += '%';
            continue;
        }
        // Width, precision, value: the order in which capturePrintf() stored them. Each read moves
        // the cursor, so these lines cannot be swapped.
        Width width = widthOf(s, r);
        int prec = precOf(s, r);
        char spec[64];
        rebuild(s, width, prec, spec, sizeof spec);
        if (isSigned(s.conv)) append(out, spec, r.value<long long>('I'));
        else if (isUnsigned(s.conv)) append(out, spec, r.value<unsigned long long>('U'));
        else if (s.conv == 'c') append(out, spec, r.value<int>('C'));
        else if (s.conv == 'p')
            append(out, spec, reinterpret_cast<void*>(static_cast<uintptr_t>(r.value<uint64_t>('P'))));
        else if (isFloat(s.conv) && lenIs(s, "L")) append(out, spec, r.value<long double>('G'));
        else if (isFloat(s.conv)) append(out, spec, r.value<double>('F'));
        else {  // s, m
            if (r.get<char>() != 'S') break;
            const char* v = r.str();
            append(out, spec, v);
        }
        // After a failed read the bytes no longer line up with the format, so the rest of the line
        // is given up.
        if (!r.ok()) break;
    }
    return out;
}

// ---- signal-safe rendering -------------------------------------------------------

class Out {
public:
    Out(char* p, size_t room) : _p(p), _room(room) {}
    void put(char c) {
        // Characters beyond the room are dropped silently; the text is cut and no NUL is added.
        if (_n < _room) _p[_n++] = c;
    }
    void put(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) put(s[i]);
    }
    void pad(char c, int n) {
        // A count of zero or less writes nothing, so callers can pass width minus length without
        // checking for a missing width (-1) or a text that is too long.
        for (int i = 0; i < n; ++i) put(c);
    }
    size_t size() const { return _n; }

private:
    char* _p;
    size_t _room;
    size_t _n = 0;
};

bool hasFlag(const Spec& s, char f) { return std::strchr(s.flags, f) != nullptr; }

void number(Out& o, const Spec& s, Width width, int prec, bool neg, unsigned long long v,
            unsigned base, bool upper, const char* prefix) {
    // Digits are produced lowest first and written out backwards. The longest case, 64 bits in
    // octal, needs 22 of the 32 places.
    char tmp[32];
    int n = 0;
    // Zero with an explicit precision of 0 prints no digits, as in printf.
    if (!(v == 0 && prec == 0)) {
        do {
            unsigned d = static_cast<unsigned>(v % base);
            tmp[n++] = static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
            v /= base;
        } while (v && n < static_cast<int>(sizeof tmp));
    }
    char sign = neg ? '-' : hasFlag(s, '+') ? '+' : hasFlag(s, ' ') ? ' ' : 0;
    int zeros = prec > n ? prec - n : 0;
    int plen = static_cast<int>(std::strlen(prefix));
    int total = (sign ? 1 : 0) + plen + zeros + n;
    bool left = hasFlag(s, '-') || width.left;
    int w = width.n;
    // A given precision or left justification turns the '0' flag off. "%+06d" with 42 has total 3,
    // so three zeros go between sign and digits: "+00042". "%8.3d" with -5 has total 4, so four
    // spaces come before "-005".
    bool zeroPad = hasFlag(s, '0') && !left && prec < 0;
    if (!left && !zeroPad) o.pad(' ', w - total);
    if (sign) o.put(sign);
    o.put(prefix, static_cast<size_t>(plen));
    if (zeroPad) o.pad('0', w - total);
    o.pad('0', zeros);
    while (n) o.put(tmp[--n]);
    if (left) o.pad(' ', w - total);
}

void stringOut(Out& o, const Spec& s, Width width, int prec, const char* v) {
    if (!v) v = "(null)";
    size_t n = 0;
    while (v[n] && (prec < 0 || n < static_cast<size_t>(prec))) ++n;
    bool left = hasFlag(s, '-') || width.left;
    int w = width.n;
    int padding = w - static_cast<int>(n);
    if (!left) o.pad(' ', padding);
    o.put(v, n);
    if (left) o.pad(' ', padding);
}

// Follows printfText() step by step, but does the conversions by hand and writes into the fixed
// buffer behind Out.
void printfForSignal(Reader& r, Out& o) {
    const char* fmt = r.str();
    for (const char* p = fmt; p && *p;) {
        if (*p != '%') {
            o.put(*p++);
            continue;
        }
        Spec s;
        if (!parse(p, s)) return;
        if (s.conv == '%') {
            o.put('%');
            continue;
        }
        Width width = widthOf(s, r);
        int prec = precOf(s, r);
        if (isSigned(s.conv)) {
            long long v = r.value<long long>('I');
            // Subtracting as unsigned gives the magnitude even of the smallest long long, which
            // cannot be negated as a signed value.
            unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                         : static_cast<unsigned long long>(v);
            number(o, s, width, prec, v < 0, u, 10, false, "");
        } else if (isUnsigned(s.conv)) {
            unsigned long long v = r.value<unsigned long long>('U');
            unsigned base = s.conv == 'o' ? 8 : s.conv == 'u' ? 10 : 16;
            const char* prefix = hasFlag(s, '#') && v && base == 16 ? (s.conv == 'X' ? "0X" : "0x") : "";
            number(o, s, width, prec, false, v, base, s.conv == 'X', prefix);
        } else if (s.conv == 'c') {
            char c = static_cast<char>(r.value<int>('C'));
            o.put(c);
        } else if (s.conv == 'p') {
            uint64_t v = r.value<uint64_t>('P');
            if (v) number(o, s, width, -1, false, v, 16, false, "0x");
            else stringOut(o, s, width, -1, "(nil)");
        } else if (isFloat(s.conv)) {
            // The value is read and thrown away to bring the cursor to the next argument; a '?'
            // stands in its place, as floating point is not formatted here.
            if (lenIs(s, "L")) r.value<long double>('G');
            else r.value<double>('F');
            o.put('?');
        } else {
            if (r.get<char>() != 'S') return;
            stringOut(o, s, width, prec, r.str());
        }
        if (!r.ok()) return;
    }
}

}  // namespace

// fmt must not be null, as the loop reads through it; vtrace() turns null away beforehand.
size_t capturePrintf(char* out, const char* fmt, va_list ap) {
    // Taken before anything else runs, because "%m" describes the caller's errno and later calls
    // may change it.
    const int savedErrno = errno;
    va_list args;
    // The arguments are walked on a copy, so ap still stands at the first one if formatNow() has
    // to start over.
    va_copy(args, ap);
    Writer w(out);
    bool whole = true;
    w.str(fmt);
    for (const char* p = fmt; whole && *p;) {
        if (*p != '%') {
            ++p;
            continue;
        }
        Spec s;
        if (!parse(p, s)) {
            whole = false;
            break;
        }
        if (s.conv == '%') continue;
        // The stars are passed ahead of the value they apply to, width first, so they must be
        // fetched in this order.
        if (s.starWidth) w.value<int>('W', va_arg(args, int));
        int prec = s.prec;
        if (s.starPrec) {
            prec = va_arg(args, int);
            w.value<int>('W', prec);
        }
        if (!s.hasPrec) prec = -1;
        if (isSigned(s.conv)) w.value<long long>('I', signedArg(s, args));
        else if (isUnsigned(s.conv)) w.value<unsigned long long>('U', unsignedArg(s, args));
        else if (s.conv == 'c') w.value<int>('C', va_arg(args, int));
        else if (s.conv == 'p')
            w.value<uint64_t>('P', static_cast<uint64_t>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
        else if (isFloat(s.conv) && lenIs(s, "L")) w.value<long double>('G', va_arg(args, long double));
        else if (isFloat(s.conv)) w.value<double>('F', va_arg(args, double));
        else {
            // Copied: the caller's string may be gone by the time the line is read.
            const char* v = s.conv == 'm' ? std::strerror(savedErrno) : va_arg(args, const char*);
            w.put("S", 1);
            // With a precision the string need not end in a NUL, so strnlen keeps from reading
            // past it: "%.4s" may be given a bare array of four characters.
            w.str(v, v ? (prec >= 0 ? strnlen(v, static_cast<size_t>(prec)) : std::strlen(v)) : 0);
        }
    }
    va_end(args);
    if (!whole || !w.ok()) {
        // Reached for a format parse() refuses or a record that would not fit. errno is put back
        // first so that a "%m" formatted now gives the same message; the text then overwrites the
        // partial record.
        errno = savedErrno;
        return formatNow(out, fmt, ap);
    }
    head(out, PRINTF, w.size());
    return w.size();
}

size_t captureDump(char* out, const char* label, const Dump::IDumpable& obj,
                   Dump::DumpLevel level) {
    Writer w(out);
    w.str(label ? label : "");
    Recorder rec(w);
    Dump::DumpFlags flags;
    flags.level = level;
    // The object is walked now, on the calling thread, so nothing in the record points back to it.
    obj.dump(rec, flags);
    if (!w.ok()) {
        // Too large as events: the object is dumped a second time, straight to text, and
        // captureText() cuts that to the room there is.
        std::string line = std::string(label ? label : "") + " " + Dump::toString(obj, level);
        return captureText(out, line.data(), line.size());
    }
    head(out, DUMP, w.size());
    return w.size();
}

// rec must hold the whole record, as h.size sets where the reader stops. The Head is copied out,
// so rec needs no particular alignment.
std::string text(const char* rec) {
    Head h;
    std::memcpy(&h, rec, sizeof h);
    Reader r(rec + sizeof h, rec + h.size);
    switch (h.kind) {
    case PRINTF: return printfText(r);
    case DUMP: return dumpText(r);
    default: {
        const char* t = r.str();
        return t ? t : "";
    }
    }
}

// Returns the number of characters written and adds no NUL. flushFromSigHandler() passes one byte
// less than its buffer holds, which leaves a place for the newline it appends.
size_t textForSignal(const char* rec, char* out, size_t room) {
    Head h;
    std::memcpy(&h, rec, sizeof h);
    Reader r(rec + sizeof h, rec + h.size);
    Out o(out, room);
    if (h.kind == PRINTF) {
        printfForSignal(r, o);
    } else {
        // A dumped object shows its label only: its text needs the formatter.
        const char* t = r.str();
        for (; t && *t; ++t) o.put(*t);
    }
    return o.size();
}

}  // namespace TraceRecord
