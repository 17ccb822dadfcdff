#include <concepts>
#include <optional>
#include <string>
#include <vector>

#include "records/config_json.h"
#include "records/record_fields.h"
#include "text/json_writer.h"

namespace tavrune::config {

namespace {

using detail::for_each_field;
using detail::JsonRecord;

// Both forms share one walk over the field tables; `indent` is the depth of the line on which
// the value opens, or nothing for the compact form.
class RecordWriter {
public:
    RecordWriter(std::string& out, bool pretty) : m_out(out), m_pretty(pretty) {}

    void write(const std::string& text) { json::write_string(m_out, text); }
    void write(bool value) { json::write_bool(m_out, value); }
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) void write(T value) { json::write_u64(m_out, value); }
    void write(double value) { json::write_f64(m_out, value); }

    template <typename T>
    void write(const std::optional<T>& value) {
        if (value) {
            write(*value);
        } else {
            json::write_null(m_out);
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
            json::write_string(m_out, field.name);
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

template <typename T>
std::string to_json(const T& value, bool pretty) {
    std::string out;
    RecordWriter(out, pretty).write(value);
    return out;
}

}  // namespace

std::string app_config_to_json(const AppConfig& config) {
    return to_json(config, false);
}
std::string target_list_to_json(const std::vector<TargetConfig>& targets) {
    return to_json(targets, false);
}
std::string target_config_to_json(const TargetConfig& target) {
    return to_json(target, false);
}
std::string app_config_to_pretty_json(const AppConfig& config) {
    return to_json(config, true);
}

}  // namespace tavrune::config
