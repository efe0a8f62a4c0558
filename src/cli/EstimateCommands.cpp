/*
 * Turns the sampling options into settings, runs an estimate or a sequential decision under a
 * session, and prints the value, its interval and the notes that explain it. The commands check
 * their options, load the network and hand it to the functions that work on a loaded one, which
 * parse the options again for their own use. Those pick the grouped form of the sampler when the
 * network has shared-risk groups, and turn a stop before any sample into a printable result. The
 * exit status carries the answer or the interruption.
 */
#include "cli/EstimateCommands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "cli/CliCommands.h"
#include "estimate/GroupSampling.h"
#include "estimate/Sequential.h"
#include "exact/Decomposition.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

// A sample count: decimal digits, from 1 to 10^15 (a year of sampling on a large cluster).
std::uint64_t SampleCount(const std::string& text)
{
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // from_chars takes no leading blank or sign and stops at the first character it cannot use, so
    // end must be the end of the text: "1e6" stops at the "e" and is refused instead of being read
    // as 1. A number too large for 64 bits comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < 1 ||
        count > 1'000'000'000'000'000)
        throw AppError("--samples must be a whole number from 1 to 10^15, not '" +
                       QuotedToken(text) + "'");
    return count;
}

}  // namespace

// Combines what was typed with defaults that depend on the use: deciding means a sequential test,
// and timed means that a timeout bounds the run. It throws AppError on a bad option, and callers
// also use it just for that check.
EstimateOptions EstimateOptionsOf(const EstimateCliOptions& cli, bool deciding, bool timed)
{
    EstimateOptions options;
    if (cli.sampler == "crude")
        options.sampler = Sampler::Crude;
    else if (cli.sampler == "cuts")
        options.sampler = Sampler::Cuts;
    else if (!cli.sampler.empty() && cli.sampler != "turnip")
        throw AppError("--sampler must be turnip, crude or cuts, not '" +
                       QuotedToken(cli.sampler) + "'");
    // Keeps a typed "turnip" apart from no --sampler at all; both leave the sampler at its default
    // value, but only the first is the user's choice.
    options.samplerAsked = !cli.sampler.empty();
    if (cli.samples)
        options.samples = SampleCount(*cli.samples);
    if (cli.relativeError) {
        options.relativeError = ProbabilityOption(*cli.relativeError, "--relative-error");
        // ProbabilityOption alone does not rule out the ends, and neither makes sense as a goal.
        // Written as a negated "inside", the test would refuse a NaN too.
        if (!(options.relativeError > 0 && options.relativeError < 1))
            throw AppError("--relative-error must lie strictly between 0 and 1");
    }
    options.confidence = ProbabilityOption(cli.confidence, "--confidence");
    if (!(options.confidence > 0 && options.confidence < 1))
        throw AppError("--confidence must lie strictly between 0 and 1");
    if (cli.seed)
        options.seed = ParseSeed(*cli.seed);
    options.exactBlocks = !cli.sampleAll;
    options.distribution = cli.distribution;
    // Some limit must end the run. With neither a count nor a timeout the default count is that
    // limit, even when a relative error is asked for, as the error might take too long to reach.
    if (!cli.samples && !timed)
        options.samples = DefaultSampleLimit;
    // The default precision applies only when the user set no goal of any kind. So --samples 1000
    // draws up to 1000 without stopping early on precision, and a timeout alone uses its whole
    // time. A decision needs no such goal, since the test ends by its verdict.
    if (!deciding && !cli.samples && !cli.relativeError && !timed)
        options.relativeError = DefaultRelativeError;
    return options;
}

double Tolerance(const EstimateCliOptions& cli)
{
    // Starts outside the accepted range, so text that does not parse keeps -1 and falls into the
    // same refusal as a negative number.
    double tolerance = -1;
    try {
        tolerance = StrToFloat(cli.tolerance, '.');
    } catch (const ConversionError&) {
    }
    if (!(tolerance >= 0 && tolerance <= 1e6))
        throw AppError("--tolerance must be a number, 0 or more, not '" +
                       QuotedToken(cli.tolerance) + "'");
    return tolerance;
}

namespace {

// 1 - confidence as written: 0.05 for 0.95, without the binary rounding's trailing digits.
std::string Complement(double confidence)
{
    char text[32];
    // In binary, 1 - 0.95 is about 0.050000000000000044; 15 significant digits round that back to
    // 0.05.
    std::snprintf(text, sizeof text, "%.15g", 1 - confidence);
    return text;
}

// The notes on reading, the note on why the tool estimates (when not empty), and whether the
// network is apart.
void PrintReading(const NamedNetwork& named, const std::string& note, Printer& printer,
                  std::ostream& err)
{
    PrintNotes(named, printer, err);
    if (!note.empty())
        printer.Note(note);
    if (const auto apart = ApartNote(named))
        printer.Note(*apart);
}

}  // namespace

// Shared by the estimate and the decision. With isResult the reliability is the command's main
// answer; a decision has already printed its own answer as the result, so there the reliability is
// one field among others.
void PrintEstimate(Printer& printer, const Estimate& e, double seconds, bool isResult, bool nines)
{
    // With no samples the stored reliability means nothing, unless the exact engine gave it, which
    // needs none. Otherwise null is printed, with words in its place in the text form.
    const bool known = e.samples > 0 || e.engine == "exact";
    const nlohmann::ordered_json value = known ? nlohmann::ordered_json(e.reliability) : nullptr;
    const auto text =
        known ? std::nullopt : std::optional<std::string>("unknown: stopped before any sample");
    if (isResult)
        printer.Result("reliability", value, text);
    else
        printer.Field("reliability", value, text);
    printer.Field("unreliability", known ? nlohmann::ordered_json(e.unreliability) : nullptr,
                  known ? std::nullopt : std::optional<std::string>());
    printer.Field("exact", e.engine == "exact", std::string());
    // The interval on R as the exact engines name theirs, beside the one on 1 - R.
    printer.Field("lower", e.reliabilityLow, std::string());
    printer.Field("upper", e.reliabilityHigh, std::string());
    printer.Field("unreliability_low", e.unreliabilityLow);
    printer.Field("unreliability_high", e.unreliabilityHigh);
    printer.Field("confidence", e.confidence);
    if (known)  // from the estimate: its interval's upper end says too little
        PrintAvailability(printer, e.unreliability, nines);
    // JSON has no way to write infinity or NaN, so this field and the relative variance below give
    // null there and an explanation or a dash in text.
    if (std::isinf(e.relativeError))
        printer.Field("relative_error", nullptr, std::string("unbounded: no failure was sampled"));
    else
        printer.Field("relative_error", e.relativeError);
    printer.Field("samples", e.samples);
    printer.Field("effective_samples", e.effectiveSamples);
    if (std::isnan(e.relativeVariance))
        printer.Field("relative_variance", nullptr, std::string("-"));
    else
        printer.Field("relative_variance", e.relativeVariance);
    printer.Field("engine", e.engine);
    printer.Field("seconds", seconds);
    printer.Field("interrupted", e.interrupted, std::string(e.interrupted ? "yes" : "no"));
}

void AddEstimateOptions(CLI::App* command, EstimateCliOptions& options,
                        const Distribution* distribution)
{
    // Only the pointer is kept and nothing here frees it, so the distribution must outlive every
    // use of these options. The options object itself is bound by reference and must still exist
    // when the command line is parsed.
    options.distribution = distribution;
    command->add_option("--samples", options.samples,
                        "at most this many samples (rounded up to blocks of 256)");
    command->add_option("--relative-error", options.relativeError,
                        "sample until the interval's half-width is this fraction of 1 - R");
    command->add_option("--confidence", options.confidence,
                        "confidence of the interval (default 0.95)");
    command->add_option("--seed", options.seed, "seed: the same seed gives the same result");
    command->add_option("--sampler", options.sampler,
                        "turnip, crude or cuts (default: the turnip; with terminals or failing "
                        "sites, cuts where a first round shows them spread little; with "
                        "shared-risk groups, crude where 1 - R is large enough for it to cost "
                        "less)");
    command->add_flag("--sample-all", options.sampleAll,
                      "sample every block, even those cheap enough to compute exactly");
    // Only a decision has a tolerance. For other commands the field keeps its default and the
    // estimate path does not read it.
    if (command->get_name() == "decide")
        command->add_option("--tolerance", options.tolerance,
                            "deciding by sampling: answer Unknown once 1 - R is known to lie "
                            "within this fraction of the allowed 1 - requirement (default 0.1)");
}

std::string SamplesLine(const EngineProgress& progress)
{
    std::string line = "samples " + std::to_string(progress.steps.load());
    const double left = progress.secondsLeft.load();
    // A negative or infinite time means there is no forecast yet, and it is left out. Rounding up
    // shows 0.2 s as 1, so the line does not claim 0 s while work remains.
    if (left >= 0 && std::isfinite(left))
        line += "  about " + std::to_string(static_cast<long long>(std::ceil(left))) +
                " s to the goal";
    return line;
}

int PrintEstimated(const NamedNetwork& named, const EstimateOptions& options,
                   const Estimate& estimate, double seconds, const RunOptions& run,
                   const std::string& note, std::ostream& out, std::ostream& err)
{
    Printer printer = MakePrinter(out, run);
    PrintReading(named, note, printer, err);
    for (const std::string& line : EstimateNotes(estimate, options))
        printer.Note(line);
    PrintEstimate(printer, estimate, seconds, true, run.nines);
    printer.Finish();
    // An interrupted estimate is printed in full like a finished one; only the status and the
    // "interrupted" field tell them apart.
    return estimate.interrupted ? ExitInterrupted : ExitYes;
}

int EstimateLoaded(const NamedNetwork& named, const EstimateCliOptions& cli, const RunOptions& run,
                   Session& session, const std::string& note, std::ostream& out, std::ostream& err)
{
    // Chosen by --engine auto (a note says why), it keeps the default goal of 1 % even with a
    // timeout: the timeout is then a limit, not the plan.
    const EstimateOptions options =
        EstimateOptionsOf(cli, false, session.TimeLimit().has_value() && note.empty());
    Estimate estimate;
    const double seconds = session.Watch(
        [&] {
            // Stopped is caught inside the watched work, so Watch returns normally with the
            // elapsed seconds, and the printing below has an estimate to show even when no sample
            // was finished.
            try {
                estimate =
                    named.groups.empty()
                        ? EstimateReliability(named.network, options, session.Control())
                        : EstimateGrouped(named.network, named.groups, options, session.Control());
            } catch (const Stopped&) {
                estimate = NothingSampled(options);
            }
        },
        [&session] { return SamplesLine(session.Progress()); }, err);
    return PrintEstimated(named, options, estimate, seconds, run, note, out, err);
}

int PrintDecided(const NamedNetwork& named, const SequentialDecision& decision,
                 const std::string& tolerance, double seconds, const RunOptions& run,
                 const std::string& note, std::ostream& out, std::ostream& err)
{
    Printer printer = MakePrinter(out, run);
    PrintReading(named, note, printer, err);
    // Unknown shares the status of an interrupted run, whether time ran out or the tolerance ended
    // the test. The wording and the JSON value below are derived from this status, so the three
    // cannot disagree.
    const int status = decision.verdict == Verdict::Yes  ? ExitYes
                       : decision.verdict == Verdict::No ? ExitNo
                                                         : ExitInterrupted;
    const char* answer = status == ExitYes ? "Yes" : status == ExitNo ? "No" : "Unknown";
    // Unknown is null in JSON, so a reader cannot mistake it for a third answer; the text form
    // still says the word.
    printer.Result("answer", status == ExitInterrupted ? nlohmann::ordered_json() : answer, answer);
    // The order matters. An exact value makes any talk of error chance wrong, so it goes first;
    // the tolerance is a special case of Unknown and must precede the general one. What is left is
    // a Yes or No by sampling, which at confidence 0.95 is wrong with a chance of at most 0.05.
    if (decision.estimate.engine == "exact")
        printer.Note("decided from the exact value: nothing was left to sample");
    else if (decision.withinTolerance)
        printer.Note("Unknown: within the tolerance: 1 - R lies within " + tolerance +
                     " of the allowed 1 - requirement, relatively (--tolerance)");
    else if (status == ExitInterrupted)
        printer.Note("Unknown: the confidence interval below still holds the requirement");
    else
        printer.Note("the chance that this answer is wrong is at most " +
                     Complement(decision.estimate.confidence) + " (confidence sequence on 1 - R)");
    if (const auto few = FewEffectiveSamplesNote(decision.estimate))
        printer.Note(*few);
    for (const std::string& choice : SamplerChoiceNotes(decision.estimate))
        printer.Note(choice);
    PrintEstimate(printer, decision.estimate, seconds, false, run.nines);
    printer.Finish();
    return status;
}

int DecideLoaded(const NamedNetwork& named, double requirement, const EstimateCliOptions& cli,
                 const RunOptions& run, Session& session, const std::string& note,
                 std::ostream& out, std::ostream& err)
{
    // Here a timeout always replaces the default sample limit, whatever the note says; the
    // estimate path above looks at the note as well.
    const EstimateOptions options = EstimateOptionsOf(cli, true, session.TimeLimit().has_value());
    const double tolerance = Tolerance(cli);
    SequentialDecision decision;
    const double seconds = session.Watch(
        [&] {
            try {
                decision = named.groups.empty()
                               ? DecideByEstimate(named.network, requirement, options,
                                                  session.Control(), tolerance)
                               : DecideGrouped(named.network, named.groups, requirement, options,
                                               session.Control(), tolerance);
            } catch (const Stopped&) {
                // Sets both parts, so that a stop before the first sample prints as Unknown with
                // an empty estimate.
                decision.estimate = NothingSampled(options);
                decision.verdict = Verdict::Unknown;
            }
        },
        [&session] { return SamplesLine(session.Progress()); }, err);
    // Passes the tolerance as the user typed it, not the parsed number, so the note repeats it in
    // the same form.
    return PrintDecided(named, decision, cli.tolerance, seconds, run, note, out, err);
}

int RunEstimate(const NetworkSource& source, const EstimateCliOptions& cli, const RunOptions& run,
                std::istream& in, std::ostream& out, std::ostream& err)
{
    // Called for its exceptions alone; the result is thrown away and worked out again once the
    // network is loaded. There is no session yet to ask for a time limit, so the presence of the
    // timeout text stands in for it.
    EstimateOptionsOf(cli, false,
                      run.timeoutText.has_value());  // refuse bad options before reading
    Session session(run, err);
    const NamedNetwork named = LoadNamedNetwork(source, in);
    // The empty note marks sampling as the user's own choice, which makes a timeout the plan for
    // the run and not just a limit.
    return EstimateLoaded(named, cli, run, session, "", out, err);
}

int RunDecideByEstimate(const NetworkSource& source, const std::string& requirementText,
                        const EstimateCliOptions& cli, const RunOptions& run, std::istream& in,
                        std::ostream& out, std::ostream& err)
{
    // The three checks run before the session and the reading of the network, so a mistyped option
    // costs no waiting. Of their results only the requirement is kept; DecideLoaded parses the
    // other options again.
    const double requirement = RequirementOption(requirementText, "--requirement");
    EstimateOptionsOf(cli, true, run.timeoutText.has_value());
    Tolerance(cli);
    Session session(run, err);
    const NamedNetwork named = LoadNamedNetwork(source, in);
    return DecideLoaded(named, requirement, cli, run, session, "", out, err);
}
