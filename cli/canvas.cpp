#include "cli/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cli {

namespace {

constexpr size_t kSvgBuffer = 1 << 16;

void useFont(cairo_t* cr, double size) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double advance(cairo_t* cr, const std::string& text, double size) {
    useFont(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

int channelByte(double value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

}  // namespace

CairoCanvas::CairoCanvas(cairo_t* cr) : cr_(cr) {}

void CairoCanvas::rect(double x, double y, double w, double h, Rgb colour, double alpha,
                       const char*) {
    cairo_set_source_rgba(cr_, colour.r, colour.g, colour.b, alpha);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
}

void CairoCanvas::line(double x1, double y1, double x2, double y2, Rgb colour, double alpha,
                       const char*) {
    cairo_set_source_rgba(cr_, colour.r, colour.g, colour.b, alpha);
    cairo_set_line_width(cr_, 1);
    cairo_move_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    cairo_stroke(cr_);
}

void CairoCanvas::diamond(double x, double y, double r, Rgb colour, double alpha, const char*) {
    cairo_set_source_rgba(cr_, colour.r, colour.g, colour.b, alpha);
    cairo_move_to(cr_, x, y - r);
    cairo_line_to(cr_, x + r, y);
    cairo_line_to(cr_, x, y + r);
    cairo_line_to(cr_, x - r, y);
    cairo_close_path(cr_);
    cairo_fill(cr_);
}

void CairoCanvas::text(double x, double y, double size, Rgb colour, const std::string& text,
                       const char*) {
    useFont(cr_, size);
    cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
    cairo_move_to(cr_, x, y);
    cairo_show_text(cr_, text.c_str());
}

double CairoCanvas::textWidth(const std::string& text, double size) {
    return advance(cr_, text, size);
}

SvgCanvas::SvgCanvas(OutputFile& output, int width, int height)
    : output_(output),
      measureSurface_(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)),
      measure_(cairo_create(measureSurface_)) {
    buffer_.reserve(kSvgBuffer + 1024);
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    buffer_ +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"" +
        w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
        "\" font-family=\"sans-serif\" xml:space=\"preserve\" style=\"white-space: pre\">\n";
}

SvgCanvas::~SvgCanvas() {
    cairo_destroy(measure_);
    cairo_surface_destroy(measureSurface_);
}

void SvgCanvas::flush() {
    if (!buffer_.empty()) output_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void SvgCanvas::start(const char* element, const char* kind) {
    if (buffer_.size() >= kSvgBuffer) flush();
    buffer_ += '<';
    buffer_ += element;
    buffer_ += " class=\"";
    buffer_ += kind;
    buffer_ += '"';
}

void SvgCanvas::number(double value) {
    // Two decimals, trailing zeros dropped: a hundredth of a pixel is finer than any viewer.
    char text[32];
    const double rounded = std::round(value * 100) / 100;
    std::snprintf(text, sizeof text, "%.2f", rounded == 0 ? 0.0 : rounded);
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.') s.pop_back();
    buffer_ += s;
}

void SvgCanvas::attribute(const char* name, double value) {
    buffer_ += ' ';
    buffer_ += name;
    buffer_ += "=\"";
    number(value);
    buffer_ += '"';
}

void SvgCanvas::paint(const char* property, Rgb colour, double alpha) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", channelByte(colour.r), channelByte(colour.g),
                  channelByte(colour.b));
    buffer_ += ' ';
    buffer_ += property;
    buffer_ += "=\"";
    buffer_ += hex;
    buffer_ += '"';
    if (alpha < 1) {
        buffer_ += ' ';
        buffer_ += property;
        buffer_ += "-opacity=\"";
        number(std::max(0.0, alpha));
        buffer_ += '"';
    }
}

void SvgCanvas::rect(double x, double y, double w, double h, Rgb colour, double alpha,
                     const char* kind) {
    start("rect", kind);
    attribute("x", x);
    attribute("y", y);
    attribute("width", w);
    attribute("height", h);
    paint("fill", colour, alpha);
    buffer_ += "/>\n";
}

void SvgCanvas::line(double x1, double y1, double x2, double y2, Rgb colour, double alpha,
                     const char* kind) {
    start("line", kind);
    attribute("x1", x1);
    attribute("y1", y1);
    attribute("x2", x2);
    attribute("y2", y2);
    paint("stroke", colour, alpha);
    buffer_ += "/>\n";
}

void SvgCanvas::diamond(double x, double y, double r, Rgb colour, double alpha, const char* kind) {
    start("path", kind);
    buffer_ += " d=\"M";
    number(x);
    buffer_ += ' ';
    number(y - r);
    buffer_ += 'l';
    number(r);
    buffer_ += ' ';
    number(r);
    buffer_ += ' ';
    number(-r);
    buffer_ += ' ';
    number(r);
    buffer_ += ' ';
    number(-r);
    buffer_ += ' ';
    number(-r);
    buffer_ += "z\"";
    paint("fill", colour, alpha);
    buffer_ += "/>\n";
}

void SvgCanvas::text(double x, double y, double size, Rgb colour, const std::string& text,
                     const char* kind) {
    start("text", kind);
    attribute("x", x);
    attribute("y", y);
    attribute("font-size", size);
    paint("fill", colour, 1);
    buffer_ += '>';
    for (const char c : text) {
        switch (c) {
            case '&':
                buffer_ += "&amp;";
                break;
            case '<':
                buffer_ += "&lt;";
                break;
            case '>':
                buffer_ += "&gt;";
                break;
            case '"':
                buffer_ += "&quot;";
                break;
            default:
                buffer_ += c;
        }
    }
    buffer_ += "</text>\n";
}

double SvgCanvas::textWidth(const std::string& text, double size) {
    return advance(measure_, text, size);
}

void SvgCanvas::finish() {
    buffer_ += "</svg>\n";
    flush();
}

}  // namespace cli
