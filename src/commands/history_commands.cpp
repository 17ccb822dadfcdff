#include "commands/commands.h"
#include "storage/history.h"

namespace tavrune::commands {

namespace {

// Writes the list compactly: elements separated by single commas, `[]` when empty.
template <typename Record, typename Write>
std::string json_array(const std::vector<Record>& records, Write write) {
    std::string text = "[";
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            text.push_back(',');
        write(records[i], text);
    }
    text.push_back(']');
    return text;
}

}  // namespace

BodyResult get_events(storage::DbState& db, const std::optional<std::string>& target_id,
                      std::uint32_t limit) {
    std::optional<std::string_view> selected;
    if (target_id)
        selected = *target_id;
    // The lock is released inside the query, before the text is written.
    const auto records = storage::query_events(db, selected, limit);
    return json_array(records, records::event_record_to_json);
}

BodyResult get_probe_results(storage::DbState& db, const std::string& target_id, std::uint32_t limit) {
    const auto results = storage::query_probe_results(db, target_id, limit);
    return json_array(results, records::probe_result_to_json);
}

}  // namespace tavrune::commands
