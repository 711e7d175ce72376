// A Cairo drawing surface that ends up in a PNG or SVG file, chosen by the
// file name's extension, with the few text and colour helpers the tool's
// pictures share.
#pragma once

#include <cairo.h>

#include <string>

namespace kvreval {

struct Colour {
    double r, g, b;
};

class Canvas {
public:
    // Nothing is written before finish(); ok() is false when the surface
    // could not be made (an unknown extension, an SVG file not creatable).
    Canvas(const std::string& path, int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool ok() const { return cr_ != nullptr; }
    cairo_t* cr() const { return cr_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void colour(const Colour& c, double alpha = 1.0) const;
    // Text with its left (align 0), centre (0.5) or right (1) edge at x and
    // its baseline at y.
    void text(double x, double y, const std::string& s, double size, double align = 0, bool bold = false) const;
    // Text turned a quarter anticlockwise, centred on (x, y).
    void verticalText(double x, double y, const std::string& s, double size) const;

    // Writes the file; false with a message when it cannot.
    bool finish(std::string& error);

private:
    std::string path_;
    bool svg_ = false;
    int width_, height_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

bool isSvgPath(const std::string& path);
bool isPngPath(const std::string& path);

}  // namespace kvreval
