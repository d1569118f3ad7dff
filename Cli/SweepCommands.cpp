/*
 * Implements the generate and validate commands, which share readSweepParameters. That function
 * parses the options, applies them to a SweepParameters that starts from defaultParameters, and
 * prints every validation message to err. validate stops at that point. generate then builds the
 * sweeps and, when --out is given, writes sweep.wav, inverse.wav and, if present, the inverse
 * spectrum. It finishes by printing describe's figures as one JSON line.
 */
#include "CheckedFileWriter.h"
#include "CommandLine.h"
#include "WavFiles.h"

namespace kalvor
{
namespace
{
// Each float takes 4 bytes, so count floats give 4*count bytes. The stream is destroyed before the
// block is read, so the block holds exactly what was written.
juce::Result writeRawFloats (const juce::File& file, const float* data, int count)
{
    juce::MemoryBlock bytes;
    {
        juce::MemoryOutputStream stream (bytes, false);
        for (int i = 0; i < count; ++i)
            stream.writeFloat (data[i]); // little-endian
    }
    return CheckedFileWriter::writeBytes (file, bytes.getData(), bytes.getSize());
}

// inverseSpectrumFloats is 0 when the spectrum has no channel, so the figure stays defined for
// sweeps that carry no inverse spectrum.
juce::var describe (const SweepGenerator::GeneratedSweeps& g)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("preSilenceSamples", g.preSilenceSamples);
    o->setProperty ("sweepSamples", g.sweepSamples);
    o->setProperty ("postSilenceSamples", g.postSilenceSamples);
    o->setProperty ("trimmedSamples", g.trimmedSamples);
    o->setProperty ("sweepLength", g.sweep.getNumSamples());
    o->setProperty ("inverseSamples", g.inverse.getNumSamples());
    o->setProperty ("sweepRateSec", g.sweepRateSec);
    o->setProperty ("sweepTimeSec", g.parameters.sweepTimeSec);
    o->setProperty ("deconvolutionScale", g.deconvolutionScale);
    o->setProperty ("irWindowFadeSamples", (int) g.irWindowFade.size());
    o->setProperty ("inverseSpectrumFloats",
                    g.inverseSpectrum.getNumChannels() > 0 ? g.inverseSpectrum.getNumSamples() : 0);

    juce::Array<juce::var> report;
    for (const auto& line : SweepGenerator::generationReport (g))
        report.add (line);
    o->setProperty ("report", report);
    return juce::var (o);
}

// Shared front half of generate and validate: options, then validation.
std::optional<int> readSweepParameters (const juce::StringArray& args, const std::vector<OptionSpec>& specs,
                                        const char* usage, ParsedOptions& parsed, SweepParameters& p, std::ostream& out,
                                        std::ostream& err)
{
    // beginCommand returns an exit code when help was printed or parsing failed; that code is
    // passed straight back to the caller.
    if (const auto stop = beginCommand (args, specs, usage, {}, parsed, out, err))
        return stop;

    juce::String error;
    if (! applySweepOptions (parsed, p, error))
        return fail (err, error, exitUsage);

    // Every message is printed, not just the first, and err is flushed before returning; any
    // message makes the result exitUsage.
    const auto messages = p.validate();
    for (const auto& m : messages)
        err << m << "\n";
    err.flush();
    return messages.isEmpty() ? std::nullopt : std::optional<int> (exitUsage);
}

int runValidate (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    ParsedOptions parsed;
    // When the design is valid, the empty optional becomes exitOk and nothing is printed to out.
    SweepParameters p = defaultParameters();
    const auto code = readSweepParameters (args, sweepOptionSpecs(),
                                           "Usage: kalvor validate [sweep options]\n\n"
                                           "Checks a sweep design. Prints each problem on its own line on stderr\n"
                                           "and exits 2 when the design is invalid; prints nothing and exits 0\n"
                                           "when it is valid.",
                                           parsed, p, out, err);
    return code.value_or (exitOk);
}

int runGenerate (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    // The spec list is copied so that --out is added for generate only.
    auto specs = sweepOptionSpecs();
    specs.push_back ({ "--out", true,
                       "DIR                    folder for sweep.wav, inverse.wav and, for Novak,\n"
                       "                                inverse_spectrum.f32 (created when missing)" });

    ParsedOptions parsed;
    SweepParameters p = defaultParameters();
    const auto code = readSweepParameters (args, specs,
                                           "Usage: kalvor generate [sweep options] [--out DIR]\n\n"
                                           "Generates the sweep and its inverse filter and prints their figures as\n"
                                           "one JSON object. With --out the sweep, the inverse filter (mono 32-bit\n"
                                           "float WAV at the sweep's rate) and the Novak inverse spectrum (2*M\n"
                                           "little-endian floats) are written to DIR.",
                                           parsed, p, out, err);
    // A help request, a bad option or an invalid design ends the command before any generation
    // happens.
    if (code)
        return *code;

    const auto sweeps = SweepGenerator::generate (p);

    if (parsed.has ("--out"))
    {
        // Both checks must pass before any file is written.
        const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.values.at ("--out"));
        if (const auto created = dir.createDirectory(); created.failed() || ! dir.isDirectory())
            return fail (err, "cannot create the output folder " + dir.getFullPathName());

        // Both WAV files are written at the sweep's own sample rate.
        const auto fs = p.sampleRate;
        const auto failWrite = [&] (const juce::File& f, const juce::Result& written)
        { return fail (err, "cannot write " + f.getFullPathName() + ": " + written.getErrorMessage()); };

        const auto sweepFile = dir.getChildFile ("sweep.wav");
        if (const auto written =
                writeMonoFloatWav (sweepFile, sweeps.sweep.getReadPointer (0), sweeps.sweep.getNumSamples(), fs);
            written.failed())
            return failWrite (sweepFile, written);

        const auto inverseFile = dir.getChildFile ("inverse.wav");
        if (const auto written =
                writeMonoFloatWav (inverseFile, sweeps.inverse.getReadPointer (0), sweeps.inverse.getNumSamples(), fs);
            written.failed())
            return failWrite (inverseFile, written);

        // The files are written in order and the first failure returns at once; files already
        // written stay in the folder.
        if (sweeps.inverseSpectrum.getNumChannels() > 0)
        {
            const auto spectrumFile = dir.getChildFile ("inverse_spectrum.f32");
            if (const auto written = writeRawFloats (spectrumFile, sweeps.inverseSpectrum.getReadPointer (0),
                                                     sweeps.inverseSpectrum.getNumSamples());
                written.failed())
                return failWrite (spectrumFile, written);
        }
    }

    // The JSON is printed only after every requested file has been written.
    out << toJson (describe (sweeps)) << std::endl;
    return exitOk;
}
} // namespace

// Registers generate with its list description and its runner.
Command makeGenerateCommand()
{
    return { "generate", "design a sweep and write it and its inverse filter", runGenerate };
}

// Registers validate with its list description and its runner.
Command makeValidateCommand()
{
    return { "validate", "check a sweep design and print what is wrong with it", runValidate };
}
} // namespace kalvor
