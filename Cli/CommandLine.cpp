/*
 * Parses and dispatches the kalvor command line: run matches the first argument against the
 * command table built once by commands() and hands the remaining arguments to that command's run
 * function. beginCommand gives commands a common start: it runs parseOptions against the command's
 * OptionSpec table, answers --help and checks the positional count. Commands then read their
 * values out of ParsedOptions, for sweep settings through applySweepOptions, which converts text
 * with parseNumber and parseInteger. Errors travel back as text, and fail prints them with the
 * exit code the caller picks.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kalvor
{
bool parseNumber (const juce::String& text, double& value)
{
    // strtod itself skips leading whitespace, so " 20" is refused here to keep the rule that the
    // whole text must be the number.
    const auto s = text.toStdString();
    if (s.empty() || std::isspace ((unsigned char) s.front()))
        return false;

    char* end = nullptr;
    errno = 0;
    // errno is cleared first because strtod only sets it on range errors and never resets it.
    const auto parsed = std::strtod (s.c_str(), &end);
    // The end check refuses trailing text such as "20k". ERANGE refuses overflow such as "1e999"
    // and also underflow. isfinite refuses "nan" and "inf", which strtod accepts. On any refusal
    // value is left untouched.
    if (end != s.c_str() + s.size() || errno == ERANGE || ! std::isfinite (parsed))
        return false;

    value = parsed;
    return true;
}

bool parseInteger (const juce::String& text, int& value)
{
    const auto s = text.toStdString();
    if (s.empty() || std::isspace ((unsigned char) s.front()))
        return false;

    char* end = nullptr;
    errno = 0;
    // Base 10 refuses a prefix such as "0x10" at the 'x', while a leading '+' or '-' is accepted.
    const auto parsed = std::strtol (s.c_str(), &end, 10);
    // strtol returns long, so a value such as "3000000000" can fit in long yet still be refused
    // here for falling outside int.
    if (end != s.c_str() + s.size() || errno == ERANGE || parsed < std::numeric_limits<int>::min()
        || parsed > std::numeric_limits<int>::max())
        return false;

    value = (int) parsed;
    return true;
}

bool parseOptions (const juce::StringArray& args, const std::vector<OptionSpec>& specs, ParsedOptions& parsed,
                   juce::String& error)
{
    // Options and positionals may come in any order. A repeated option overwrites the earlier
    // value in the map, so the last one wins.
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // Help is noted rather than answered, so parsing goes on and a later unknown option still
        // fails.
        if (arg == "--help" || arg == "-h")
        {
            parsed.helpRequested = true;
            continue;
        }

        // Anything without a leading "--", including "-5" or "-x", is taken as a positional
        // argument.
        if (! arg.startsWith ("--"))
        {
            parsed.positional.add (arg);
            continue;
        }

        auto name = arg;
        juce::String inlineValue;
        const bool hasInlineValue = arg.contains ("=");
        if (hasInlineValue)
        {
            // Only the first '=' splits, so "--type=a=b" yields the name "--type" and the value
            // "a=b".
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
        }

        auto option = std::find_if (specs.begin(), specs.end(), [&] (const OptionSpec& s) { return name == s.name; });
        if (option == specs.end())
        {
            error = "unknown option " + name;
            return false;
        }

        if (! option->takesValue)
        {
            if (hasInlineValue)
            {
                error = "option " + name + " takes no value";
                return false;
            }
            // A flag is stored with an empty value, so callers test it with has() and not by its
            // text.
            parsed.values[name] = {};
            continue;
        }

        if (hasInlineValue)
            parsed.values[name] = inlineValue;
        else if (i + 1 < args.size())
            parsed.values[name] = args[++i];
        else
        {
            error = "missing value for option " + name;
            return false;
        }
    }

    return true;
}

const std::vector<OptionSpec>& sweepOptionSpecs()
{
    // Each help text begins with its value placeholder, padded so that the descriptions line up
    // after printOptions writes the option name and a space.
    static const std::vector<OptionSpec> specs {
        { "--type", true, "farina|novak          sweep law (default farina)" },
        { "--start-hz", true, "HZ                start frequency (default 20)" },
        { "--end-hz", true, "HZ                  end frequency (default 20000)" },
        { "--sweep-sec", true, "S                active sweep duration (default 0.5)" },
        { "--pre-silence-sec", true, "S          silence before the sweep (default 0)" },
        { "--post-silence-sec", true, "S         silence after the sweep (default 0.01)" },
        { "--fade-in-sec", true, "S              fade-in length (default 0.05)" },
        { "--fade-out-sec", true, "S             fade-out length (default 0.01)" },
        { "--fade-shape", true, "tukey|linear     fade shape (default tukey)" },
        { "--window-fade-sec", true, "S          extraction-window edge fade (default 0.005)" },
        { "--level-dbfs", true, "DB               sweep peak level (default -3)" },
        { "--sample-rate", true, "HZ             sample rate (default 48000)" },
        { "--bit-depth", true, "BITS              16, 24 or 32 (default 24)" },
    };
    return specs;
}

bool applySweepOptions (const ParsedOptions& parsed, SweepParameters& p, juce::String& error)
{
    const std::pair<const char*, double*> numbers[] = {
        { "--start-hz", &p.startFrequencyHz },
        { "--end-hz", &p.endFrequencyHz },
        { "--sweep-sec", &p.sweepTimeSec },
        { "--pre-silence-sec", &p.preSilenceSec },
        { "--post-silence-sec", &p.postSilenceSec },
        { "--fade-in-sec", &p.fadeInSec },
        { "--fade-out-sec", &p.fadeOutSec },
        { "--window-fade-sec", &p.irWindowFadeSec },
        { "--level-dbfs", &p.levelDbfs },
        { "--sample-rate", &p.sampleRate },
    };

    // Only options present in parsed change a field, so absent ones keep the defaults in p. Fields
    // set before a failing option keep their new values.
    for (const auto& [name, field] : numbers)
        if (parsed.has (name) && ! parseNumber (parsed.values.at (name), *field))
        {
            error = "option " + juce::String (name) + " needs a number, got \"" + parsed.values.at (name) + "\"";
            return false;
        }

    if (parsed.has ("--bit-depth") && ! parseInteger (parsed.values.at ("--bit-depth"), p.bitDepth))
    {
        error = "option --bit-depth needs a whole number, got \"" + parsed.values.at ("--bit-depth") + "\"";
        return false;
    }

    // The text is compared exactly, so "Farina" is refused.
    if (parsed.has ("--type"))
    {
        const auto type = parsed.values.at ("--type");
        if (type == "farina")
            p.sweepType = FarinaEss;
        else if (type == "novak")
            p.sweepType = NovakSss;
        else
        {
            error = "option --type must be farina or novak, got \"" + type + "\"";
            return false;
        }
    }

    if (parsed.has ("--fade-shape"))
    {
        const auto shape = parsed.values.at ("--fade-shape");
        if (shape == "tukey")
            p.fadeShape = Tukey;
        else if (shape == "linear")
            p.fadeShape = Linear;
        else
        {
            error = "option --fade-shape must be tukey or linear, got \"" + shape + "\"";
            return false;
        }
    }

    return true;
}

void printOptions (std::ostream& out, const std::vector<OptionSpec>& specs)
{
    for (const auto& option : specs)
        out << "  " << option.name << " " << option.help << "\n";
}

std::optional<int> beginCommand (const juce::StringArray& args, const std::vector<OptionSpec>& specs,
                                 const juce::String& usage, const juce::StringArray& positionalNames,
                                 ParsedOptions& parsed, std::ostream& out, std::ostream& err)
{
    juce::String error;
    // Parse errors are checked before help, so "--help --bogus" exits with exitUsage instead of
    // printing help.
    if (! parseOptions (args, specs, parsed, error))
        return fail (err, error, exitUsage);

    // Help returns before the positional checks, so "kalvor export --help" works without ITEM and
    // DEST.
    if (parsed.helpRequested)
    {
        out << usage << "\n";
        if (! specs.empty())
        {
            out << "\nOptions:\n";
            printOptions (out, specs);
        }
        out.flush();
        return exitOk;
    }

    // With positionalNames {"ITEM", "DEST"} and three positionals, the message quotes the third
    // one, positional[2].
    if (parsed.positional.size() > positionalNames.size())
        return fail (err, "unexpected argument \"" + parsed.positional[positionalNames.size()] + "\"", exitUsage);

    // With one positional of two, the message names positionalNames[1], that is "missing DEST".
    if (parsed.positional.size() < positionalNames.size())
        return fail (err, "missing " + positionalNames[parsed.positional.size()] + " (see --help)", exitUsage);

    // An empty optional tells the caller to carry on with parsed filled in.
    return std::nullopt;
}

int fail (std::ostream& err, const juce::String& message, int code)
{
    err << "kalvor: " << message << std::endl;
    return code;
}

// The second argument asks JUCE for the whole JSON on one line.
juce::String toJson (const juce::var& value) { return juce::JSON::toString (value, true); }

const std::vector<Command>& commands()
{
    // The lambda runs once, on the first call, and later calls return the same vector. The plot
    // command is included only when KALVOR_HAS_PLOT is set at build time.
    static const std::vector<Command> list = []
    {
        std::vector<Command> all { makeGenerateCommand(), makeValidateCommand(), makeAnalyzeCommand(),
                                   makeSelfTestCommand(), makeDevicesCommand(),  makeMeasureCommand(),
                                   makeInfoCommand(),     makeExportCommand() };
#if KALVOR_HAS_PLOT
        all.push_back (makePlotCommand());
#endif
        return all;
    }();
    return list;
}

static void printUsage (std::ostream& out)
{
    out << "kalvor: exponential-sweep measurement tools of ORV Kalvor, without a window.\n\n"
        << "Usage: kalvor COMMAND [options]\n\nCommands:\n";
    for (const auto& c : commands())
        out << "  " << juce::String (c.name).paddedRight (' ', 10) << c.summary << "\n";
    out << "\nkalvor COMMAND --help explains the options of one command; kalvor --version prints the version.\n";
}

int run (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        printUsage (out);
        // Bare "kalvor" prints the usage but exits with exitUsage, while an explicit help request
        // exits with exitOk.
        return args.isEmpty() ? exitUsage : exitOk;
    }

    if (args[0] == "--version")
    {
        out << "kalvor " << JUCE_APPLICATION_VERSION_STRING << std::endl;
        return exitOk;
    }

    // The command name must match exactly and only as the first argument. The command's arguments
    // exclude its own name.
    for (const auto& c : commands())
        if (args[0] == c.name)
        {
            juce::StringArray rest (args);
            rest.remove (0);
            return c.run (rest, out, err);
        }

    err << "kalvor: unknown command \"" << args[0] << "\" (kalvor --help lists them)" << std::endl;
    return exitUsage;
}
} // namespace kalvor
