/*
 * Draws four kinds of picture on a Canvas, each following the same path: choose a scale, size the
 * canvas with room for a caption, draw the content in layers, add the caption and let finish()
 * write the file. When the canvas could not be made, finish() is called at once, since it supplies
 * the message and returns false. The helpers outline and dot only add to Cairo's current path, so
 * their callers set the colour and then fill or stroke, which also clears the path for the next
 * layer.
 */
#include "CommandPictures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "Canvas.h"
#include "features/ConvexHull.h"
#include "image/ImageQuality.h"

namespace kvreval {
namespace {

constexpr int kCaption = 50;  // room for two caption lines
constexpr int kMinWidth = 640;  // and for their text beside narrow frames
const Colour kInk{0.1, 0.1, 0.1};
// Indexed by keypoint status; users clamp the index to 2, so higher values also come out grey.
const Colour kStatusColours[] = {{0.1, 0.85, 0.2}, {0.2, 0.5, 1.0}, {0.6, 0.6, 0.6}};  // detected, merged, excluded

// Whole-number factor that brings the longer side close to target without passing it, and never
// below 1: for target 640, a side of 150 gives 4 (600 pixels) and a side of 700 gives 1.
int scaleFor(const kvrtool::GreyImage& image, int target) {
    return std::max(1, target / std::max(image.width, image.height));
}

// Paints the grey frame at (x, y) enlarged `scale` times, pixels kept square.
void paintFrame(const Canvas& canvas, const kvrtool::GreyImage& image, double x, double y, int scale) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int r = 0; r < image.height; ++r) {
        // The stride is in bytes and may include padding, so the row address is worked out on
        // bytes before the cast to 32-bit pixels.
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(r) * stride);
        for (int c = 0; c < image.width; ++c) {
            const uint32_t g = image.pixels[static_cast<size_t>(r) * image.width + c];
            // RGB24 keeps a pixel in 32 bits with the top byte unused; repeating the grey value in
            // all three channels turns 0x80 into 0x808080.
            row[c] = (g << 16) | (g << 8) | g;
        }
    }
    // The pixels were written behind Cairo's back, so it has to be told before the surface is used
    // as a source.
    cairo_surface_mark_dirty(s);
    cairo_t* cr = canvas.cr();
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, s, 0, 0);
    // Nearest-neighbour sampling keeps the enlarged pixels as sharp squares; the default filter
    // would blur them. The filter belongs to the source pattern, so it is set after the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

// One or two lines (split at a newline) under the picture.
void caption(const Canvas& canvas, const std::string& text) {
    canvas.colour(kInk);
    // Only the first newline splits the text. Baselines lie 31 and 11 pixels above the bottom
    // edge, inside the strip reserved by kCaption.
    const size_t cut = text.find('\n');
    canvas.text(8, canvas.height() - kCaption + 19, text.substr(0, cut), 13);
    if (cut != std::string::npos) canvas.text(8, canvas.height() - kCaption + 39, text.substr(cut + 1), 12);
}

// The outline through a hull's vertices, in frame pixels mapped by (x0, y0, scale).
void outline(const Canvas& canvas, const kvr::FeatureSet& points, double x0, double y0, double scale) {
    kvr::ConvexHull hull;
    // When no hull can be built the path is left as it was, so the caller's stroke simply draws
    // nothing for these points.
    if (!hull.build(points)) return;
    const kvr::FeatureSet& v = hull.vertices();
    cairo_t* cr = canvas.cr();
    for (size_t i = 0; i < v.size(); ++i) {
        // Adding 0.5 aims at the middle of the enlarged pixel: x = 10 at scale 4 lands at 42,
        // halfway between 40 and 44.
        const double x = x0 + (v[i].x + 0.5) * scale, y = y0 + (v[i].y + 0.5) * scale;
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_close_path(cr);
}

void dot(const Canvas& canvas, double x, double y, double radius) {
    // Without a new sub-path, Cairo would join the previous point to the start of the arc with a
    // line.
    cairo_new_sub_path(canvas.cr());
    cairo_arc(canvas.cr(), x, y, radius, 0, 2 * std::numbers::pi);
}

}  // namespace

bool drawFeaturesPicture(const std::string& path, const kvrtool::GreyImage& image, const kvr::FeatureSet& features,
                         const std::string& text, std::string& error) {
    const int scale = scaleFor(image, 640);
    Canvas canvas(path, std::max(kMinWidth, image.width * scale), image.height * scale + kCaption);
    if (!canvas.ok()) return canvas.finish(error);
    paintFrame(canvas, image, 0, 0, scale);
    cairo_set_line_width(canvas.cr(), 1.6);
    for (const kvr::KeypointRecord& k : features) {
        canvas.colour(kStatusColours[std::min<int>(k.status, 2)]);
        // The radius grows with the scale but stays at least 3, so circles remain visible on
        // frames drawn at scale 1.
        dot(canvas, (k.x + 0.5) * scale, (k.y + 0.5) * scale, std::max(3, scale));
        // Stroked one by one because each keypoint may have its own colour, and a stroke uses a
        // single source for its whole path.
        cairo_stroke(canvas.cr());
    }
    caption(canvas, text + "\ncircles: keypoints by status (green detected, blue merged, grey excluded)");
    return canvas.finish(error);
}

bool drawMatchPicture(const std::string& path, const MatchPicture& m, std::string& error) {
    // The template alone sets the scale and both frames use it, so their relative sizes stay true.
    const int scale = scaleFor(m.templ, 560);
    const int gap = 20;
    const int w = m.templ.width * scale, h = std::max(m.templ.height, m.probe.height) * scale;
    Canvas canvas(path, std::max(kMinWidth + 120, w * 2 + gap), h + kCaption);
    if (!canvas.ok()) return canvas.finish(error);
    cairo_t* cr = canvas.cr();
    // Left edge of the probe frame; everything drawn for the probe is shifted by this amount.
    const double bx = w + gap;
    paintFrame(canvas, m.templ, 0, 0, scale);
    paintFrame(canvas, m.probe, bx, 0, scale);
    auto at = [&](const kvr::KeypointRecord& k, double x0) {
        return std::make_pair(x0 + (k.x + 0.5) * scale, (k.y + 0.5) * scale);
    };
    // Every keypoint faintly, then the candidate pairs, then the kept ones.
    canvas.colour({1.0, 0.85, 0.1}, 0.6);
    for (const kvr::KeypointRecord& k : m.templateKeypoints) dot(canvas, at(k, 0).first, at(k, 0).second, 2);
    for (const kvr::KeypointRecord& k : m.probeKeypoints) dot(canvas, at(k, bx).first, at(k, bx).second, 2);
    // All dots are filled as one path, so overlapping ones do not build up a stronger tint despite
    // the partial alpha.
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    canvas.colour({1.0, 0.3, 0.2}, 0.7);
    // Entry i of one list pairs with entry i of the other; the loop stops at the end of the
    // shorter list.
    for (size_t i = 0; i < m.candidateTemplate.size() && i < m.candidateProbe.size(); ++i) {
        const auto a = at(m.candidateTemplate[i], 0), b = at(m.candidateProbe[i], bx);
        cairo_move_to(cr, a.first, a.second);
        cairo_line_to(cr, b.first, b.second);
    }
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2);
    canvas.colour({0.1, 0.9, 0.3});
    // The two ends of the kept pairs are gathered separately, since each frame gets its own hull
    // below.
    kvr::FeatureSet keptTemplate, keptProbe;
    for (const auto& [t, p] : m.kept) {
        keptTemplate.push_back(t);
        keptProbe.push_back(p);
        const auto a = at(t, 0), b = at(p, bx);
        cairo_move_to(cr, a.first, a.second);
        cairo_line_to(cr, b.first, b.second);
    }
    cairo_stroke(cr);
    canvas.colour({0.2, 0.6, 1.0});
    cairo_set_line_width(cr, 2.5);
    outline(canvas, keptTemplate, 0, 0, scale);
    outline(canvas, keptProbe, bx, 0, scale);
    cairo_stroke(cr);
    caption(canvas, m.caption + "\nred: candidate pairs; green: pairs of the accepted groups; blue: the area they cover");
    return canvas.finish(error);
}

bool drawQualityPicture(const std::string& path, const kvrtool::GreyImage& image, const kvr::BlockMap& map,
                        const std::string& text, std::string& error) {
    const int scale = scaleFor(image, 640);
    Canvas canvas(path, std::max(kMinWidth, image.width * scale), image.height * scale + kCaption);
    if (!canvas.ok()) return canvas.finish(error);
    paintFrame(canvas, image, 0, 0, scale);
    cairo_t* cr = canvas.cr();
    const int s = map.blockSize;
    for (int32_t r = 0; r < map.rows; ++r)
        for (int32_t c = 0; c < map.columns; ++c) {
            // Entries are stored row by row, and a negative one marks a background block, which is
            // shaded without measuring its quality.
            const int32_t entry = map.entries[static_cast<size_t>(r) * map.columns + c];
            if (entry < 0) {
                canvas.colour({0.15, 0.15, 0.45}, 0.55);
            } else {
                // The block's brightness and contrast in three classes.
                const double q = kvr::blockQuality(image.pixels.data(), image.width, image.height, s * c + s / 2,
                                                   s * r + s / 2, s / 2);
                // A quality of 0.5 gives yellow; exactly 1/3 is already yellow and exactly 2/3
                // already green. The low alpha lets the frame show through.
                canvas.colour(q < 1.0 / 3 ? Colour{0.9, 0.1, 0.1} : q < 2.0 / 3 ? Colour{0.95, 0.8, 0.1}
                                                                                 : Colour{0.1, 0.8, 0.2},
                              0.35);
            }
            cairo_rectangle(cr, c * s * scale, r * s * scale, s * scale, s * scale);
            cairo_fill(cr);
        }
    caption(canvas, text + "\nblocks: blue background; red, yellow, green: low, medium, high contrast");
    return canvas.finish(error);
}

bool drawCoveragePicture(const std::string& path, const kvr::SampleList& samples, int32_t frameWidth,
                         int32_t frameHeight, const std::string& text, std::string& error) {
    // The drawing spans the frame and every sample's keypoints.
    int32_t x0 = 0, y0 = 0, x1 = frameWidth, y1 = frameHeight;
    for (const kvr::FeatureSet& s : samples)
        for (const kvr::KeypointRecord& k : s) {
            x0 = std::min<int32_t>(x0, k.x);
            y0 = std::min<int32_t>(y0, k.y);
            // A keypoint's pixel reaches from k.x to k.x + 1, so the far edge needs the extra one.
            // The near edges start at 0 and go negative when samples extend left of or above the
            // frame.
            x1 = std::max<int32_t>(x1, k.x + 1);
            y1 = std::max<int32_t>(y1, k.y + 1);
        }
    const int margin = 10;
    // Fractional here, as no pixels are enlarged, and never below 1, so a large area gives a
    // larger canvas.
    const double scale = std::max(1.0, 560.0 / std::max(x1 - x0, y1 - y0));
    Canvas canvas(path, std::max(kMinWidth, static_cast<int>((x1 - x0) * scale) + 2 * margin),
                  static_cast<int>((y1 - y0) * scale) + 2 * margin + kCaption);
    if (!canvas.ok()) return canvas.finish(error);
    cairo_t* cr = canvas.cr();
    // Moves the smallest coordinate onto the margin: with x0 = -20 and scale 2.8, ox is 66, and
    // -20 maps to 66 - 56 = 10.
    const double ox = margin - x0 * scale, oy = margin - y0 * scale;
    static const double dash[] = {6, 4};
    canvas.colour({0.5, 0.5, 0.5});
    cairo_set_line_width(cr, 1);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_rectangle(cr, ox, oy, frameWidth * scale, frameHeight * scale);
    cairo_stroke(cr);
    // Dashing stays set on the context, so it is switched off here to keep the sample outlines
    // solid.
    cairo_set_dash(cr, nullptr, 0, 0);
    for (const kvr::FeatureSet& s : samples) {
        if (s.empty()) continue;
        // The first keypoint's status stands for the whole sample, which is why empty samples are
        // skipped before front() is called.
        const Colour c = kStatusColours[std::min<int>(s.front().status, 2)];
        const bool excluded = s.front().status == kvr::kSampleExcluded;
        outline(canvas, s, ox, oy, scale);
        canvas.colour(c, excluded ? 0.08 : 0.25);
        // Keeps the path after the faint fill so that the same outline can be stroked in full
        // colour.
        cairo_fill_preserve(cr);
        canvas.colour(c);
        cairo_set_line_width(cr, excluded ? 1 : 2.5);
        cairo_stroke(cr);
    }
    caption(canvas, text + "\nsamples: green detected, blue merged, grey excluded; dashed: one frame");
    return canvas.finish(error);
}

}  // namespace kvreval
