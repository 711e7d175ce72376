#include "EvalPlots.h"

#include <algorithm>
#include <numbers>
#include <cmath>
#include <cstdio>

#include "Canvas.h"
#include "EvalReport.h"

namespace kvreval {
namespace {

const Colour kInk{0.1, 0.1, 0.1};
const Colour kGrid{0.85, 0.85, 0.85};
// One colour per security level, one dash pattern per model; the accurate
// matching profile draws in deeper shades of its level's colour.
const Colour kLevelColours[] = {{0.12, 0.38, 0.75}, {0.85, 0.40, 0.05}, {0.15, 0.60, 0.25}, {0.55, 0.25, 0.65}};
const Colour kProfileColours[] = {{0.05, 0.15, 0.40}, {0.55, 0.10, 0.05}, {0.05, 0.30, 0.10}, {0.30, 0.05, 0.35}};
const Colour kGenuine{0.15, 0.60, 0.25};
const Colour kImpostor{0.80, 0.15, 0.15};

Colour configurationColour(const Configuration& c) {
    const size_t level = static_cast<size_t>(std::clamp(c.securityLevel, 0, 3));
    return c.matchingProfile == 0 ? kLevelColours[level] : kProfileColours[level];
}

void setDash(cairo_t* cr, size_t style) {
    static const double dashed[] = {9, 5}, dotted[] = {2, 4}, dashDot[] = {9, 4, 2, 4};
    switch (style % 4) {
        case 0: cairo_set_dash(cr, nullptr, 0, 0); break;
        case 1: cairo_set_dash(cr, dashed, 2, 0); break;
        case 2: cairo_set_dash(cr, dotted, 2, 0); break;
        default: cairo_set_dash(cr, dashDot, 4, 0); break;
    }
}

// The marker of a model: a circle, a square, a diamond, a triangle.
void marker(cairo_t* cr, double x, double y, size_t style, double r) {
    switch (style % 4) {
        case 0: cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi); break;
        case 1: cairo_rectangle(cr, x - r * 0.9, y - r * 0.9, r * 1.8, r * 1.8); break;
        case 2:
            cairo_move_to(cr, x, y - r * 1.25);
            cairo_line_to(cr, x + r * 1.25, y);
            cairo_line_to(cr, x, y + r * 1.25);
            cairo_line_to(cr, x - r * 1.25, y);
            cairo_close_path(cr);
            break;
        default:
            cairo_move_to(cr, x, y - r * 1.3);
            cairo_line_to(cr, x + r * 1.2, y + r * 0.9);
            cairo_line_to(cr, x - r * 1.2, y + r * 0.9);
            cairo_close_path(cr);
            break;
    }
}

std::string percentLabel(double p) {
    char text[32];
    const double v = 100 * p;
    if (v >= 1)
        std::snprintf(text, sizeof text, "%g%%", v);
    else
        std::snprintf(text, sizeof text, "%.3g%%", v);
    return text;
}

// A rectangle of the canvas mapped to a value range on each axis.
struct PlotArea {
    double left, top, width, height;
    double x0, x1, y0, y1;  // value ranges (y0 at the bottom)
    double px(double v) const { return left + (v - x0) / (x1 - x0) * width; }
    double py(double v) const { return top + height - (v - y0) / (y1 - y0) * height; }
};

std::vector<size_t> modelStyles(const std::vector<ConfigurationResult>& results) {
    std::vector<std::string> models;
    std::vector<size_t> styles;
    for (const ConfigurationResult& r : results) {
        auto it = std::find(models.begin(), models.end(), r.config.model);
        if (it == models.end()) it = models.insert(models.end(), r.config.model);
        styles.push_back(static_cast<size_t>(it - models.begin()));
    }
    return styles;
}

}  // namespace

bool pictureFormatKnown(const std::string& path) { return isPngPath(path) || isSvgPath(path); }

bool drawDetPlot(const Evaluation& eval, const std::string& path, std::string& error) {
    Canvas canvas(path, 900, 720);
    if (!canvas.ok()) return canvas.finish(error);
    cairo_t* cr = canvas.cr();
    const double fmrTicks[] = {1e-5, 1e-4, 1e-3, 1e-2, 0.05, 0.2, 0.5, 0.9};
    const double fnmrTicks[] = {1e-3, 1e-2, 0.05, 0.2, 0.5, 0.8, 0.95, 0.99};
    PlotArea area{90, 60, 560, 580, normalDeviate(1e-5), normalDeviate(0.95), normalDeviate(1e-3), normalDeviate(0.99)};
    auto px = [&](double fmr) { return area.px(std::clamp(normalDeviate(fmr), area.x0, area.x1)); };
    auto py = [&](double fnmr) { return area.py(std::clamp(normalDeviate(fnmr), area.y0, area.y1)); };

    // Grid, ticks and labels.
    cairo_set_line_width(cr, 1);
    for (double t : fmrTicks) {
        canvas.colour(kGrid);
        cairo_move_to(cr, px(t), area.top);
        cairo_line_to(cr, px(t), area.top + area.height);
        cairo_stroke(cr);
        canvas.colour(kInk);
        canvas.text(px(t), area.top + area.height + 18, percentLabel(t), 12, 0.5);
    }
    for (double t : fnmrTicks) {
        canvas.colour(kGrid);
        cairo_move_to(cr, area.left, py(t));
        cairo_line_to(cr, area.left + area.width, py(t));
        cairo_stroke(cr);
        canvas.colour(kInk);
        canvas.text(area.left - 6, py(t) + 4, percentLabel(t), 12, 1);
    }
    canvas.colour(kInk);
    cairo_rectangle(cr, area.left, area.top, area.width, area.height);
    cairo_stroke(cr);
    canvas.text(area.left + area.width / 2, area.top + area.height + 44,
                "false match rate (impostor comparisons accepted)", 14, 0.5);
    canvas.verticalText(24, area.top + area.height / 2, "false non-match rate (genuine comparisons refused)", 14);
    const bool pairs = eval.settings().protocol == Protocol::Pairs;
    canvas.text(area.left, 36,
                pairs ? "DET curves, 1:1 comparisons" : "Operating points, enrol then verify", 18, 0, true);

    // Curves, then each configuration's operating point on top.
    const std::vector<ConfigurationResult>& results = eval.results();
    const std::vector<size_t> styles = modelStyles(results);
    cairo_save(cr);
    cairo_rectangle(cr, area.left, area.top, area.width, area.height);
    cairo_clip(cr);
    std::vector<std::pair<double, double>> points(results.size());
    std::vector<std::pair<Proportion, Proportion>> intervals(results.size());  // enrol-verify: FMR, FNMR
    for (size_t i = 0; i < results.size(); ++i) {
        const ConfigurationResult& r = results[i];
        canvas.colour(configurationColour(r.config));
        if (pairs) {
            const ScoreSamples samples = scoreSamples(r);
            const std::vector<DetPoint> det = samples.detCurve();
            cairo_set_line_width(cr, 2.2);
            setDash(cr, styles[i]);
            for (size_t j = 0; j < det.size(); ++j) {
                if (j == 0)
                    cairo_move_to(cr, px(det[j].fmr), py(det[j].fnmr));
                else
                    cairo_line_to(cr, px(det[j].fmr), py(det[j].fnmr));
            }
            cairo_stroke(cr);
            const ErrorRates at = samples.ratesAt(r.threshold);
            points[i] = {at.fmr.rate, at.fnmr.rate};
        } else {
            const SetCounts t = totalCounts(r);
            intervals[i] = {proportion(t.impostorAccepted, t.impostor), proportion(t.genuine - t.genuineAccepted, t.genuine)};
            points[i] = {intervals[i].first.rate, intervals[i].second.rate};
        }
    }
    cairo_set_dash(cr, nullptr, 0, 0);
    if (!pairs) {
        // The 95 % intervals of both rates as error bars.
        cairo_set_line_width(cr, 1.5);
        for (size_t i = 0; i < results.size(); ++i) {
            const auto& [fmr, fnmr] = intervals[i];
            canvas.colour(configurationColour(results[i].config), 0.8);
            const double x = px(points[i].first), y = py(points[i].second);
            cairo_move_to(cr, px(fmr.low), y);
            cairo_line_to(cr, px(fmr.high), y);
            cairo_move_to(cr, x, py(fnmr.low));
            cairo_line_to(cr, x, py(fnmr.high));
            cairo_stroke(cr);
        }
    }
    for (size_t i = 0; i < results.size(); ++i) {
        marker(cr, px(points[i].first), py(points[i].second), styles[i], 6);
        canvas.colour(configurationColour(results[i].config));
        cairo_fill_preserve(cr);
        canvas.colour(kInk);
        cairo_set_line_width(cr, 1.2);
        cairo_stroke(cr);
    }
    cairo_restore(cr);

    // Legend.
    const double lx = area.left + area.width + 20;
    double ly = area.top + 10;
    canvas.colour(kInk);
    canvas.text(lx, ly, "configuration", 13, 0, true);
    for (size_t i = 0; i < results.size(); ++i) {
        ly += 24;
        canvas.colour(configurationColour(results[i].config));
        cairo_set_line_width(cr, 2.2);
        setDash(cr, styles[i]);
        if (pairs) {
            cairo_move_to(cr, lx, ly - 4);
            cairo_line_to(cr, lx + 34, ly - 4);
            cairo_stroke(cr);
        }
        cairo_set_dash(cr, nullptr, 0, 0);
        marker(cr, lx + 17, ly - 4, styles[i], 5);
        cairo_fill(cr);
        canvas.colour(kInk);
        canvas.text(lx + 42, ly, results[i].config.label(), 12);
    }
    ly += 34;
    canvas.colour(kInk);
    canvas.text(lx, ly, pairs ? "marker: the level's own" : "marker: measured FMR, FNMR;", 11);
    canvas.text(lx, ly + 15, pairs ? "threshold (its verdicts)" : "bars: their 95 % intervals", 11);
    canvas.text(lx, ly + 36, "axes: normal deviate", 11);
    canvas.text(lx, ly + 51, "rates at 0 drawn at the edge", 11);
    return canvas.finish(error);
}

bool drawScoreHistograms(const Evaluation& eval, const std::string& path, std::string& error) {
    const std::vector<ConfigurationResult>& results = eval.results();
    const int panelHeight = 220;
    Canvas canvas(path, 800, 70 + panelHeight * static_cast<int>(std::max<size_t>(1, results.size())));
    if (!canvas.ok()) return canvas.finish(error);
    cairo_t* cr = canvas.cr();
    canvas.colour(kInk);
    canvas.text(70, 32, "Score histograms: genuine (green) and impostor (red) comparisons", 16, 0, true);
    constexpr int kBins = 50;
    for (size_t i = 0; i < results.size(); ++i) {
        const ConfigurationResult& r = results[i];
        std::vector<int64_t> genuine(kBins), impostor(kBins);
        int64_t ng = 0, ni = 0;
        for (const Attempt& a : r.attempts) {
            if (!a.done || a.score < 0) continue;
            const int bin = std::clamp(static_cast<int>(a.score * kBins), 0, kBins - 1);
            (a.genuine ? genuine : impostor)[static_cast<size_t>(bin)]++;
            (a.genuine ? ng : ni)++;
        }
        // Shares on a log axis from 1e-5 to 1: impostor scores crowd at 0.
        PlotArea area{70, 60.0 + panelHeight * static_cast<double>(i) + 20, 680, panelHeight - 70.0, 0, 1, -5, 0};
        canvas.colour(kInk);
        canvas.text(area.left, area.top - 8, r.config.label(), 13, 0, true);
        cairo_set_line_width(cr, 1);
        for (int e = -5; e <= 0; ++e) {
            canvas.colour(kGrid);
            cairo_move_to(cr, area.left, area.py(e));
            cairo_line_to(cr, area.left + area.width, area.py(e));
            cairo_stroke(cr);
            canvas.colour(kInk);
            canvas.text(area.left - 6, area.py(e) + 4, percentLabel(std::pow(10.0, e)), 10, 1);
        }
        for (int t = 0; t <= 10; ++t)
            canvas.text(area.px(t / 10.0), area.top + area.height + 14, std::to_string(t / 10.0).substr(0, 3), 10, 0.5);
        auto bars = [&](const std::vector<int64_t>& counts, int64_t n, const Colour& c, double offset) {
            if (n == 0) return;
            canvas.colour(c, 0.75);
            const double w = area.width / kBins / 2;
            for (int b = 0; b < kBins; ++b) {
                if (!counts[static_cast<size_t>(b)]) continue;
                const double share = static_cast<double>(counts[static_cast<size_t>(b)]) / static_cast<double>(n);
                const double y = area.py(std::max(-5.0, std::log10(share)));
                cairo_rectangle(cr, area.px(static_cast<double>(b) / kBins) + offset * w, y, w, area.top + area.height - y);
            }
            cairo_fill(cr);
        };
        bars(genuine, ng, kGenuine, 0);
        bars(impostor, ni, kImpostor, 1);
        canvas.colour(kInk);
        cairo_rectangle(cr, area.left, area.top, area.width, area.height);
        cairo_stroke(cr);
        const double tx = area.px(r.threshold);
        static const double dash[] = {5, 4};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, tx, area.top);
        cairo_line_to(cr, tx, area.top + area.height);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        char note[96];
        std::snprintf(note, sizeof note, "threshold %.2f; %lld genuine, %lld impostor", r.threshold,
                      static_cast<long long>(ng), static_cast<long long>(ni));
        canvas.text(area.left + area.width, area.top - 8, note, 11, 1);
    }
    canvas.colour(kInk);
    canvas.text(400, static_cast<double>(canvas.height()) - 12, "score (share of comparisons per bin, log scale)", 12, 0.5);
    return canvas.finish(error);
}

}  // namespace kvreval
