/*
 * Shows a command's named values as text lines or as one JSON object. Text is written at once,
 * while JSON fields and notes are collected until Finish, which therefore has to come last.
 * Numbers outside the range of a double are kept as digit strings in a side table within the
 * object: SetNumber fills it, NumberOf reads it, and DumpWithNumbers puts the digits in their
 * fields' places.
 */
#include "cli/Printer.h"

#include <ostream>

#include "platform/Conversions.h"

namespace {

// Strings lose their JSON quotes and nested arrays are flattened: [1,[2,3]] reads "1, 2, 3".
// Whatever is left, such as integers and booleans, prints as in JSON.
std::string Text(const nlohmann::ordered_json& value)
{
    if (value.is_number_float())
        return FloatToStr(value.get<double>());
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_array()) {
        std::string joined;
        for (const auto& item : value)
            joined += (joined.empty() ? "" : ", ") + Text(item);
        return joined;
    }
    return value.dump();
}

}  // namespace

// JSON overrides quiet here, so a set quiet_ implies text output and the methods need not test
// both.
Printer::Printer(std::ostream& out, bool json, bool quiet)
    : out_(out), json_(json), quiet_(quiet && !json)
{
}

void Printer::Result(const std::string& name, const nlohmann::ordered_json& value,
                     const std::optional<std::string>& text)
{
    if (!quiet_) {
        Field(name, value, text);
        return;
    }
    // A given text wins even when empty, and then nothing is printed; a null value without text
    // prints nothing either.
    const std::string shown = text ? *text : value.is_null() ? std::string() : Text(value);
    if (!shown.empty())
        out_ << shown << "\n";
}

void Printer::Field(const std::string& name, const nlohmann::ordered_json& value,
                    const std::optional<std::string>& text)
{
    if (json_) {
        // A repeated name replaces the earlier value but keeps its place in the order.
        object_[name] = value;
        return;
    }
    if (quiet_)
        return;
    if (text) {
        if (!text->empty())
            out_ << name << ": " << *text << "\n";
    } else if (!value.is_null())
        out_ << name << ": " << Text(value) << "\n";
}

void Printer::Number(const std::string& name, const std::string& digits,
                     const std::optional<std::string>& text)
{
    if (!json_) {
        // The digits become a JSON string, which Text prints without quotes, so 1e-4576 is never
        // converted to a double, where it would turn into 0.
        Field(name, digits, text);
        return;
    }
    SetNumber(object_, name, digits);
}

void Printer::NumberResult(const std::string& name, const std::string& digits)
{
    if (json_)
        Number(name, digits);
    else
        Result(name, digits);
}

void Printer::Note(const std::string& line)
{
    if (json_)
        notes_.push_back(line);
    else if (!quiet_)
        out_ << line << "\n";
}

void Printer::Remark(const std::string& line, std::ostream& err)
{
    // The line is stored unchanged, as JSON output escapes control characters below U+0020 itself.
    if (json_)
        notes_.push_back(line);
    else if (!quiet_)
        err << "netrel-cli: note: " << WithoutControls(line) << "\n";
}

void Printer::Finish()
{
    if (!json_)
        return;
    // Added only now so that "notes" stands last, and left out when there are none.
    if (!notes_.empty())
        object_["notes"] = notes_;
    out_ << DumpWithNumbers(object_) << "\n";
}

void SetNumber(nlohmann::ordered_json& object, const std::string& name, const std::string& digits)
{
    object[name] = nullptr;  // holds its place among the fields
    // The digits are later written unquoted and unchecked, so they must form a valid JSON number.
    // A plain dump() would show null for the field and expose the side table.
    object[NumbersKey][name] = digits;
}

std::optional<std::string> NumberOf(const nlohmann::ordered_json& object, const std::string& name)
{
    const auto numbers = object.find(NumbersKey);
    if (numbers == object.end() || !numbers->contains(name))
        return std::nullopt;
    return (*numbers)[name].get<std::string>();
}

std::string DumpWithNumbers(const nlohmann::ordered_json& object)
{
    std::string text = object.dump();
    // Without a side table at any depth, the library's own output is already right.
    if (text.find("\\u0001numbers") == std::string::npos)  // as nlohmann writes the key
        return text;
    text.clear();
    if (object.is_array()) {
        for (const auto& item : object) {
            // An empty text means that no item has been written yet, so the first gets the bracket
            // and later ones a comma.
            text += text.empty() ? '[' : ',';
            text += DumpWithNumbers(item);
        }
        return text.empty() ? "[]" : text + "]";
    }
    for (const auto& [name, value] : object.items()) {
        if (name == NumbersKey)
            continue;
        // With R null and the side table holding R as "1e-4576", this writes {"R":1e-4576}; the
        // table itself is skipped.
        const std::optional<std::string> number = NumberOf(object, name);
        text += text.empty() ? '{' : ',';
        text += nlohmann::ordered_json(name).dump();
        text += ':';
        text += number ? *number : DumpWithNumbers(value);
    }
    return text.empty() ? "{}" : text + "}";
}

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string quoted = "\"";
    // Inner quotes are doubled, so a"b becomes "a""b".
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}
