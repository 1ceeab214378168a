#include "Json.h"

#include <cmath>
#include <cstdio>

namespace info {

void JsonWriter::Newline() {
    mOut.push_back('\n');
    mOut.append(2 * mStack.size(), ' ');
}

void JsonWriter::BeforeValue() {
    if (mAfterKey) {
        mAfterKey = false;
        return;
    }
    if (mStack.empty()) return;
    Level& top = mStack.back();
    if (!top.empty) mOut.push_back(',');
    top.empty = false;
    if (mInline) {
        if (mOut.back() == ',') mOut.push_back(' ');
    } else {
        Newline();
    }
}

void JsonWriter::BeginObject() {
    BeforeValue();
    mOut.push_back('{');
    mStack.push_back({true, true});
}

void JsonWriter::EndObject() {
    bool empty = mStack.back().empty;
    mStack.pop_back();
    if (!empty) Newline();
    mOut.push_back('}');
    if (mStack.empty()) mOut.push_back('\n');
}

void JsonWriter::BeginArray() {
    BeforeValue();
    mOut.push_back('[');
    mStack.push_back({false, true});
}

void JsonWriter::EndArray() {
    bool empty = mStack.back().empty;
    mStack.pop_back();
    if (!empty && !mInline) Newline();
    mOut.push_back(']');
    if (mStack.empty()) mOut.push_back('\n');
}

void JsonWriter::Key(const std::string& name) {
    BeforeValue();
    mAfterKey = true;  // the name itself is no new member: String() must not add a comma
    String(name);
    mOut.append(": ");
    mAfterKey = true;
}

void JsonWriter::String(const std::string& s) {
    BeforeValue();
    mOut.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
            case '"': mOut.append("\\\""); break;
            case '\\': mOut.append("\\\\"); break;
            case '\n': mOut.append("\\n"); break;
            case '\r': mOut.append("\\r"); break;
            case '\t': mOut.append("\\t"); break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    mOut.append(buf);
                } else {
                    mOut.push_back(static_cast<char>(c));
                }
        }
    }
    mOut.push_back('"');
}

void JsonWriter::Int(int64_t v) {
    BeforeValue();
    mOut.append(std::to_string(v));
}

void JsonWriter::UInt(uint64_t v) {
    BeforeValue();
    mOut.append(std::to_string(v));
}

void JsonWriter::Double(double v) {
    BeforeValue();
    if (!std::isfinite(v)) {
        mOut.append("null");
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s(buf);
    if (s.find_first_of(".eE") == std::string::npos) s.append(".0");
    mOut.append(s);
}

void JsonWriter::Bool(bool v) {
    BeforeValue();
    mOut.append(v ? "true" : "false");
}

void JsonWriter::Null() {
    BeforeValue();
    mOut.append("null");
}

void JsonWriter::IntArray(const std::vector<int64_t>& values) {
    BeginArray();
    mInline = true;
    for (int64_t v : values) Int(v);
    EndArray();
    mInline = false;
}

}  // namespace info
