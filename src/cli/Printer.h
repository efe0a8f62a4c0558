// One printer for every command's result: "name: value" lines, or one JSON object with
// the same names. Numbers in the shortest form that reads back to the same double.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class Printer {
public:
    Printer(std::ostream& out, bool json);

    // A field: value in JSON; in text, text when given (empty: no line), else value
    // (null: no line).
    void Field(const std::string& name, const nlohmann::ordered_json& value,
               const std::optional<std::string>& text = std::nullopt);
    // A line of text mode only (an explanation); JSON leaves it out.
    void Note(const std::string& line);
    // Writes the JSON object; text lines are written as they come.
    void Finish();

private:
    std::ostream& out_;
    bool json_;
    nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};
