// What the piano roll draws on: the same shapes and text either into a cairo context (the PNG
// picture) or as SVG elements, each kept with its kind as the element's class, so that the two
// outputs carry one content.
#pragma once

#include <cairo.h>

#include <string>

#include "cli/output_file.h"

namespace cli {

struct Rgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

class Canvas {
  public:
    virtual ~Canvas() = default;
    // kind names what the shape is ("note", "bar", "legend"...); alpha from 0 to 1.
    virtual void rect(double x, double y, double w, double h, Rgb colour, double alpha,
                      const char* kind) = 0;
    virtual void line(double x1, double y1, double x2, double y2, Rgb colour, double alpha,
                      const char* kind) = 0;
    // A square standing on its corner, centred on (x, y), r from the centre to a corner.
    virtual void diamond(double x, double y, double r, Rgb colour, double alpha,
                         const char* kind) = 0;
    // Text in the sans-serif face, its baseline starting at (x, y); UTF-8 that printable() made.
    virtual void text(double x, double y, double size, Rgb colour, const std::string& text,
                      const char* kind) = 0;
    // The advance of text at size, as the PNG draws it (the SVG's viewer lays it out alike).
    virtual double textWidth(const std::string& text, double size) = 0;
};

// Draws into a cairo context that the caller owns.
class CairoCanvas : public Canvas {
  public:
    explicit CairoCanvas(cairo_t* cr);
    void rect(double x, double y, double w, double h, Rgb colour, double alpha,
              const char* kind) override;
    void line(double x1, double y1, double x2, double y2, Rgb colour, double alpha,
              const char* kind) override;
    void diamond(double x, double y, double r, Rgb colour, double alpha, const char* kind) override;
    void text(double x, double y, double size, Rgb colour, const std::string& text,
              const char* kind) override;
    double textWidth(const std::string& text, double size) override;

  private:
    cairo_t* cr_;
};

// Writes an SVG document of the given size into an output already open, a buffer at a time;
// finish() closes the document (the output's commit places it). A failed write is kept by the
// output, which reports it on commit.
class SvgCanvas : public Canvas {
  public:
    SvgCanvas(OutputFile& output, int width, int height);
    ~SvgCanvas() override;
    SvgCanvas(const SvgCanvas&) = delete;
    SvgCanvas& operator=(const SvgCanvas&) = delete;
    void rect(double x, double y, double w, double h, Rgb colour, double alpha,
              const char* kind) override;
    void line(double x1, double y1, double x2, double y2, Rgb colour, double alpha,
              const char* kind) override;
    void diamond(double x, double y, double r, Rgb colour, double alpha, const char* kind) override;
    void text(double x, double y, double size, Rgb colour, const std::string& text,
              const char* kind) override;
    double textWidth(const std::string& text, double size) override;
    void finish();

  private:
    void flush();
    void start(const char* element, const char* kind);
    void number(double value);
    void attribute(const char* name, double value);
    void paint(const char* property, Rgb colour, double alpha);
    OutputFile& output_;
    std::string buffer_;
    cairo_surface_t* measureSurface_;  // text is measured as the PNG would draw it
    cairo_t* measure_;
};

}  // namespace cli
