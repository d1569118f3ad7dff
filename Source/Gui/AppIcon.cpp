/*
 * Renders the application icon from an embedded SVG document into a square transparent image of
 * any size. The SVG is parsed on each call and stretched over the whole image; when parsing fails,
 * a filled circle with a light outline is drawn instead, so callers always get an image of the
 * asked size.
 */
#include "AppIcon.h"

namespace
{
// Three impulse-like peaks on a baseline: the third harmonic, second harmonic and
// linear impulse responses as they appear in a deconvolved sweep recording.
const char* const iconSvgText =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="trace" x1="0" y1="0" x2="1" y2="0" gradientUnits="objectBoundingBox">
      <stop offset="0" stop-color="#e9c46a"/>
      <stop offset="0.28" stop-color="#e9c46a"/>
      <stop offset="0.34" stop-color="#f08a6c"/>
      <stop offset="0.57" stop-color="#f08a6c"/>
      <stop offset="0.64" stop-color="#63b3ed"/>
      <stop offset="1" stop-color="#63b3ed"/>
    </linearGradient>
  </defs>
  <rect x="0" y="0" width="512" height="512" rx="80" ry="80" fill="#0d1117"/>
  <path fill="none" stroke="url(#trace)" stroke-width="35" stroke-linecap="round" stroke-linejoin="round"
        d="M 56 330 L 100 330
           C 108 330 110 278 114 266 C 120 288 130 344 144 344 C 152 344 154 330 160 330
           L 198 330
           C 206 330 208 232 214 208 C 222 240 234 378 252 378 C 262 378 266 330 272 330
           L 322 330
           C 330 330 340 142 346 112 C 358 160 380 414 400 414 C 412 414 418 330 428 330
           L 458 330"/>
</svg>
)svg";
} // namespace

const juce::String& appIconSvg()
{
    // Built on the first call only and kept for the program's life, so the returned reference
    // stays valid.
    static const juce::String text (iconSvgText);
    return text;
}

juce::Image createAppIcon (int size) { return createAppIcon (size, appIconSvg()); }

juce::Image createAppIcon (int size, const juce::String& svgText)
{
    // Zero and negative sizes both become 32, so the image is never empty.
    if (size < 1)
        size = 32;

    // The last argument clears the image, so the corners outside the rounded square stay
    // transparent.
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);

    // Reads the string's bytes in place without copying; svgText outlives the stream because both
    // live through this call.
    juce::MemoryInputStream stream (svgText.toRawUTF8(), svgText.getNumBytesAsUTF8(), false);
    if (auto drawable = juce::Drawable::createFromImageDataStream (stream))
    {
        g.fillAll (juce::Colours::transparentBlack);
        // The document is square, so stretching to the square image keeps its shape.
        drawable->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    else
    {
        // The outline is inset by 2 pixels so its 2-pixel stroke stays inside the image.
        const auto s = (float) size;
        g.setColour (juce::Colour (0xff3a3a5c));
        g.fillEllipse (0.0f, 0.0f, s, s);
        g.setColour (juce::Colours::white);
        g.drawEllipse (2.0f, 2.0f, s - 4.0f, s - 4.0f, 2.0f);
    }

    return image;
}
