// One printer for every command's result: "name: value" lines, or one JSON object with
// the same names. Numbers in the shortest form that reads back to the same double.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class Printer {
public:
    // With quiet, text shows the Result fields alone, bare, and no notes; JSON is unchanged.
    Printer(std::ostream& out, bool json, bool quiet = false);

    // A field: value in JSON; in text, text when given (empty: no line), else value
    // (null: no line).
    void Field(const std::string& name, const nlohmann::ordered_json& value,
               const std::optional<std::string>& text = std::nullopt);
    // The field that is the command's answer: as Field, and in quiet text its text alone.
    void Result(const std::string& name, const nlohmann::ordered_json& value,
                const std::optional<std::string>& text = std::nullopt);
    // A number beyond the doubles' range, given as its decimal digits: written as they stand
    // in JSON; in text as Field and Result show a value.
    void Number(const std::string& name, const std::string& digits,
                const std::optional<std::string>& text = std::nullopt);
    void NumberResult(const std::string& name, const std::string& digits);
    // An explanation: a line of its own in text, an entry of the "notes" array in JSON.
    void Note(const std::string& line);
    // A note on what reading or the tool changed: "netrel-cli: note: ..." on err in text,
    // an entry of the "notes" array in JSON.
    void Remark(const std::string& line, std::ostream& err);
    // Writes the JSON object (with "notes" last); text lines are written as they come.
    void Finish();

private:
    std::ostream& out_;
    bool json_;
    bool quiet_;
    nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
    nlohmann::ordered_json notes_ = nlohmann::ordered_json::array();
};

// JSON numbers beyond the doubles' range (R of 1e-4576): an object's member NumbersKey maps
// each such field's name to its decimal text, which DumpWithNumbers writes as it stands (in
// objects nested in arrays and objects too).
inline constexpr const char* NumbersKey = "\x01numbers";
void SetNumber(nlohmann::ordered_json& object, const std::string& name, const std::string& digits);
// The decimal text of object's field name when SetNumber gave it, else nothing.
std::optional<std::string> NumberOf(const nlohmann::ordered_json& object, const std::string& name);
std::string DumpWithNumbers(const nlohmann::ordered_json& object);

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);
