#include "cli/EstimateCommands.h"

#include <ostream>

#include "cli/CliCommands.h"
#include "estimate/Sequential.h"
#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

// Without a limit, estimate stops at this relative error, and decide after this many
// samples: neither runs without bound.
constexpr double DefaultRelativeError = 0.01;
constexpr std::uint64_t DefaultDecideSamples = 100'000'000;

std::uint64_t SampleCount(const std::string& text)
{
    const std::int32_t count = StrToInt(text);
    if (count <= 0)
        throw AppError("--samples must be a positive whole number");
    return static_cast<std::uint64_t>(count);
}

EstimateOptions Options(const EstimateCliOptions& cli, bool deciding, bool timed)
{
    EstimateOptions options;
    if (cli.sampler == "crude")
        options.sampler = Sampler::Crude;
    else if (cli.sampler != "turnip")
        throw AppError("--sampler must be turnip or crude, not '" + QuotedToken(cli.sampler) + "'");
    if (cli.samples)
        options.samples = SampleCount(*cli.samples);
    if (cli.relativeError) {
        options.relativeError = StrToFloat(*cli.relativeError, '.');
        if (!(options.relativeError > 0 && options.relativeError < 1))
            throw AppError("--relative-error must lie strictly between 0 and 1");
    }
    options.confidence = StrToFloat(cli.confidence, '.');
    if (!(options.confidence > 0 && options.confidence < 1))
        throw AppError("--confidence must lie strictly between 0 and 1");
    if (cli.seed)
        options.seed = ParseSeed(*cli.seed);
    options.exactBlocks = !cli.sampleAll;
    if (deciding && !cli.samples && !timed)
        options.samples = DefaultDecideSamples;
    if (!deciding && !cli.samples && !cli.relativeError && !timed)
        options.relativeError = DefaultRelativeError;
    return options;
}

std::string SamplesLine(const EngineProgress& progress)
{
    return "samples " + std::to_string(progress.steps.load());
}

void PrintEstimate(Printer& printer, const Estimate& e, double seconds)
{
    printer.Field("reliability", e.reliability);
    printer.Field("unreliability", e.unreliability);
    printer.Field("unreliability_low", e.unreliabilityLow);
    printer.Field("unreliability_high", e.unreliabilityHigh);
    printer.Field("confidence", e.confidence);
    printer.Field("relative_error", e.relativeError);
    printer.Field("samples", e.samples);
    printer.Field("engine", e.engine);
    printer.Field("seconds", seconds);
    printer.Field("interrupted", e.interrupted ? "yes" : "no");
}

}  // namespace

void AddEstimateOptions(CLI::App* command, EstimateCliOptions& options)
{
    command->add_option("--samples", options.samples,
                        "at most this many samples (rounded up to blocks of 256)");
    command->add_option("--relative-error", options.relativeError,
                        "sample until the interval's half-width is this fraction of 1 - R");
    command->add_option("--confidence", options.confidence,
                        "confidence of the interval (default 0.95)");
    command->add_option("--seed", options.seed, "seed: the same seed gives the same result");
    command->add_option("--sampler", options.sampler, "turnip (default) or crude");
    command->add_flag("--sample-all", options.sampleAll,
                      "sample every block, even those cheap enough to compute exactly");
}

int RunEstimate(const NetworkSource& source, const EstimateCliOptions& cli, const RunOptions& run,
                std::istream& in, std::ostream& out, std::ostream& err)
{
    const EstimateOptions options = Options(cli, false, run.timeoutText.has_value());
    Session session(run, err);
    const NamedNetwork named = LoadNamedNetwork(source, in);
    Estimate estimate;
    const double seconds = session.Watch(
        [&] { estimate = EstimateReliability(named.network, options, session.Control()); },
        [&session] { return SamplesLine(session.Progress()); }, err);
    Printer printer(out, run.json);
    PrintNotes(named, printer, run.json, err);
    PrintEstimate(printer, estimate, seconds);
    printer.Finish();
    return estimate.interrupted ? ExitInterrupted : ExitYes;
}

int RunDecideByEstimate(const NetworkSource& source, const std::string& requirementText,
                        const EstimateCliOptions& cli, const RunOptions& run, std::istream& in,
                        std::ostream& out, std::ostream& err)
{
    const double requirement = StrToFloat(requirementText, '.');
    const EstimateOptions options = Options(cli, true, run.timeoutText.has_value());
    Session session(run, err);
    const NamedNetwork named = LoadNamedNetwork(source, in);
    SequentialDecision decision;
    const double seconds = session.Watch(
        [&] {
            decision = DecideByEstimate(named.network, requirement, options, session.Control());
        },
        [&session] { return SamplesLine(session.Progress()); }, err);
    Printer printer(out, run.json);
    PrintNotes(named, printer, run.json, err);
    const int status = decision.verdict == Verdict::Yes  ? ExitYes
                       : decision.verdict == Verdict::No ? ExitNo
                                                         : ExitInterrupted;
    const char* answer = status == ExitYes ? "Yes" : status == ExitNo ? "No" : "Unknown";
    printer.Field("answer", status == ExitInterrupted ? nlohmann::ordered_json() : answer, answer);
    if (decision.estimate.engine == "exact")
        printer.Note("decided from the exact value: nothing was left to sample");
    else if (status == ExitInterrupted)
        printer.Note("the confidence interval below still holds the requirement");
    else
        printer.Note("the chance that this answer is wrong is at most " +
                     FloatToStr(1 - decision.estimate.confidence) +
                     " (confidence sequence on 1 - R)");
    PrintEstimate(printer, decision.estimate, seconds);
    printer.Finish();
    return status;
}
