#pragma once
// Dumpable objects: each writes its fields, by label, into a formatter.
#include <string>

namespace Dump {

enum DumpLevel { DUMP_LEVEL_BRIEF = 0, DUMP_LEVEL_NORMAL = 1, DUMP_LEVEL_DETAIL = 2 };

struct DumpFlags {
    DumpLevel level = DUMP_LEVEL_DETAIL;
};

class IFormatter {
public:
    virtual ~IFormatter() = default;
    // Opens the object: its name and the flags it is dumped with.
    virtual void begin(const char* name, const DumpFlags& flags) = 0;
    virtual void writeText(const char* label, const std::string& value) = 0;
    virtual void writeUnsigned(const char* label, unsigned long long value) = 0;
    virtual void writeInt(const char* label, long long value) = 0;
    virtual void writeBool(const char* label, bool value) = 0;
    virtual void writeDouble(const char* label, double value) = 0;
    // A nested level; label may be null for an anonymous one.
    virtual void openLevel(const char* label = nullptr) = 0;
    virtual void closeLevel() = 0;
};

class IDumpable {
public:
    virtual ~IDumpable() = default;
    virtual void dump(IFormatter& f, DumpFlags& flags) const = 0;
};

// JSON-like text: {"label": value, ...}, nested levels as nested braces.
class TextFormatter : public IFormatter {
public:
    void begin(const char* name, const DumpFlags& flags) override;
    void writeText(const char* label, const std::string& value) override;
    void writeUnsigned(const char* label, unsigned long long value) override;
    void writeInt(const char* label, long long value) override;
    void writeBool(const char* label, bool value) override;
    void writeDouble(const char* label, double value) override;
    void openLevel(const char* label = nullptr) override;
    void closeLevel() override;
    // The text so far, with every open level closed.
    std::string str() const;

private:
    void key(const char* label);
    std::string _out;
    int _depth = 0;
    bool _first = true;
};

std::string toString(const IDumpable& obj, DumpLevel level = DUMP_LEVEL_DETAIL);

}  // namespace Dump
