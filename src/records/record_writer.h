#pragma once

// One writer for every record with a field table: each field in declaration order, optional
// fields as null, lists as arrays. The compact form has no blanks or line breaks anywhere; the
// pretty form (the configuration file's) indents by two spaces.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records/record_fields.h"
#include "text/json_writer.h"

namespace tavrune::records::detail {

// Both forms share one walk over the field tables; the depth counts the containers open at the
// current line, for the pretty form's indent.
class RecordWriter {
public:
    RecordWriter(std::string& out, bool pretty) : m_out(out), m_pretty(pretty) {}

    void write(const std::string& text) { text::write_string(m_out, text); }
    void write(bool value) { text::write_bool(m_out, value); }
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) void write(T value) { text::write_u64(m_out, value); }
    template <std::signed_integral T>
    void write(T value) {
        text::write_i64(m_out, value);
    }
    void write(double value) { text::write_f64(m_out, value); }

    template <typename T>
    void write(const std::optional<T>& value) {
        if (value) {
            write(*value);
        } else {
            text::write_null(m_out);
        }
    }

    template <typename T>
    void write(const std::vector<T>& values) {
        if (values.empty()) {
            m_out += "[]";
            return;
        }
        m_out.push_back('[');
        ++m_depth;
        bool first = true;
        for (const auto& value : values) {
            separate(first);
            write(value);
        }
        --m_depth;
        close_line();
        m_out.push_back(']');
    }

    template <JsonRecord R>
    void write(const R& record) {
        m_out.push_back('{');
        ++m_depth;
        bool first = true;
        for_each_field<R>([&](const auto& field, std::size_t) {
            separate(first);
            text::write_string(m_out, field.name);
            m_out += m_pretty ? ": " : ":";
            write(record.*(field.member));
        });
        --m_depth;
        close_line();
        m_out.push_back('}');
    }

private:
    // Puts the comma before every element but the first and, in the pretty form, starts its line.
    void separate(bool& first) {
        if (!first) {
            m_out.push_back(',');
        }
        first = false;
        if (m_pretty) {
            m_out.push_back('\n');
            m_out.append(2 * m_depth, ' ');
        }
    }

    void close_line() {
        if (m_pretty) {
            m_out.push_back('\n');
            m_out.append(2 * m_depth, ' ');
        }
    }

    std::string& m_out;
    bool m_pretty;
    std::size_t m_depth = 0;
};

// Appends the compact JSON form of `value` to `out`.
template <typename T>
void write_compact_json(std::string& out, const T& value) {
    RecordWriter(out, false).write(value);
}

}  // namespace tavrune::records::detail
