/*
 * Wraps one Cairo surface and its drawing context for the length of a picture. The constructor
 * picks SVG or an in-memory image from the path and paints the background white, the drawing
 * helpers work on the shared context, and finish() produces the file and reports errors. A null
 * context marks a canvas that could not be made, so callers check ok() before drawing, while
 * finish() can still be called to get the message.
 */
#include "Canvas.h"

#include <cairo-svg.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <numbers>
#include <cctype>
#include <cstdlib>

namespace kvreval {
namespace {

// Compares the last four characters in lower case, so ext must be four lower-case characters:
// "A.PNG" gives ".png".
bool endsWith(const std::string& path, const char* ext) {
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ext;
}

// Cairo and the font library keep caches for the life of the process; they
// are released at exit so that leak checkers see only real leaks.
void releaseDrawingCaches() {
    // Cairo's font caches hold Fontconfig objects, so Cairo is reset before FcFini().
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace

bool isSvgPath(const std::string& path) { return endsWith(path, ".svg"); }
bool isPngPath(const std::string& path) { return endsWith(path, ".png"); }

Canvas::Canvas(const std::string& path, int width, int height) : path_(path), width_(width), height_(height) {
    // A function-local static is initialised once, so many canvases still register a single exit
    // handler.
    static const bool releaseAtExit = std::atexit(releaseDrawingCaches) == 0;
    (void)releaseAtExit;
    svg_ = isSvgPath(path);
    if (svg_)
        surface_ = cairo_svg_surface_create(path.c_str(), width, height);
    else if (isPngPath(path))
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    else
        return;
    // Cairo returns an error surface rather than null; leaving here keeps cr_ null, and the
    // destructor still releases the surface.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return;
    cr_ = cairo_create(surface_);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
}

Canvas::~Canvas() {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
}

void Canvas::colour(const Colour& c, double alpha) const { cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha); }

void Canvas::text(double x, double y, const std::string& s, double size, double align, bool bold) const {
    cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    // With an advance of 40, align 0.5 starts the text 20 left of x.
    cairo_move_to(cr_, x - align * e.x_advance, y);
    cairo_show_text(cr_, s.c_str());
}

void Canvas::verticalText(double x, double y, const std::string& s, double size) const {
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    // Cairo's y axis points down, so positive angles turn clockwise and this needs the minus sign.
    cairo_rotate(cr_, -std::numbers::pi / 2);
    text(0, 0, s, size, 0.5);
    cairo_restore(cr_);
}

bool Canvas::finish(std::string& error) {
    if (!cr_) {
        error = "cannot draw " + path_ + " (pictures are .png or .svg files in a writable folder)";
        return false;
    }
    cairo_status_t status;
    if (svg_) {
        // Finishing completes the SVG output, so the status is read afterwards to include write
        // errors; nothing can be drawn after it.
        cairo_surface_finish(surface_);
        status = cairo_surface_status(surface_);
    } else {
        cairo_surface_flush(surface_);
        status = cairo_surface_write_to_png(surface_, path_.c_str());
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        error = "cannot write " + path_ + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace kvreval
