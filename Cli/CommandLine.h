#pragma once

#include "SweepGenerator.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>

struct DeconvolutionResult;

/** The kalvor command-line tool: every command writes results to `out`, messages to
    `err`, and returns the process exit code (0 success, 1 failure, 2 bad input).
*/
namespace kalvor
{
constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

int run (const juce::StringArray& args, std::ostream& out, std::ostream& err);

struct OptionSpec
{
    const char* name; // with the leading "--"
    bool takesValue;
    const char* help;
};

/** The options one command was given, checked against its table. */
struct ParsedOptions
{
    std::map<juce::String, juce::String> values; // flags map to ""
    juce::StringArray positional;
    bool helpRequested = false;

    [[nodiscard]] bool has (const juce::String& name) const { return values.count (name) > 0; }
};

/** Fails with a one-line message naming the option on unknown options and missing values. */
bool parseOptions (const juce::StringArray& args, const std::vector<OptionSpec>& specs, ParsedOptions& parsed,
                   juce::String& error);

/** Whole-text number parsing: "20k", "", "nan" and "inf" are refused. */
bool parseNumber (const juce::String& text, double& value);
bool parseInteger (const juce::String& text, int& value);

const std::vector<OptionSpec>& sweepOptionSpecs();

/** Applies the sweep options found in `parsed` on top of the defaults. */
bool applySweepOptions (const ParsedOptions& parsed, SweepParameters& parameters, juce::String& error);

/** Prints the help of one command's option table. */
void printOptions (std::ostream& out, const std::vector<OptionSpec>& specs);

/** The common start of every command: parses args against specs, answers --help with the
    usage text and the option table, and checks that exactly the named positional arguments
    were given. Returns the exit code to stop with, or nothing to go on.
*/
std::optional<int> beginCommand (const juce::StringArray& args, const std::vector<OptionSpec>& specs,
                                 const juce::String& usage, const juce::StringArray& positionalNames,
                                 ParsedOptions& parsed, std::ostream& out, std::ostream& err);

/** Prints "kalvor: " + message as one line on err and returns code. */
int fail (std::ostream& err, const juce::String& message, int code = exitFailure);

juce::String toJson (const juce::var& value);

struct Command
{
    const char* name;
    const char* summary;
    std::function<int (const juce::StringArray& args, std::ostream& out, std::ostream& err)> run;
};

/** Every command, in the order the usage text lists them. */
const std::vector<Command>& commands();

// Defined in the files of the command groups.
Command makeGenerateCommand();
Command makeValidateCommand();
Command makeAnalyzeCommand();
Command makeSelfTestCommand();
Command makeDevicesCommand();
Command makeMeasureCommand();
Command makeInfoCommand();
Command makeExportCommand();
Command makePlotCommand();

/** Writes a result as a curve file at path (relative to the working directory; missing
    folders are created). On failure prints one line on err and returns exitFailure.
*/
int saveCurveFile (const DeconvolutionResult& result, const juce::String& path, std::ostream& err);

/** Writes the result's distortion against frequency as CSV at path (relative to the working
    directory; missing folders are created). On failure prints one line on err and returns
    exitFailure.
*/
int saveDistortionCsv (const DeconvolutionResult& result, const juce::String& path, std::ostream& err,
                       int smoothing = 0);

/** The help line of --distortion-csv, shared by analyze and info. */
extern const OptionSpec distortionCsvOption;

/** The help line of --smooth N, shared by export, analyze, info and plot. */
extern const OptionSpec smoothOption;

/** Reads --smooth into smoothing (0 without it). On a value that is not one of the offered
    fractions prints one line on err and returns exitUsage.
*/
std::optional<int> readSmoothing (const ParsedOptions& parsed, int& smoothing, std::ostream& err);

} // namespace kalvor
