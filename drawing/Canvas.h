// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Colors.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

// A drawing context on an image that keeps its own state between drawings, the
// way the banner and runner code expects: fill colour, pen (colour, width,
// current point) and font (face, cell height, colour). Lines are aliased with
// round ends, so drawing the same strokes in white restores a white background
// exactly. All drawing is clipped to the image.
class Canvas {
public:
    explicit Canvas(QImage* image = nullptr) : m_image(image) {}

    QImage* image() const { return m_image; }
    void setImage(QImage* image) {
        m_linePainter.reset();
        m_image = image;
    }

    TColor brushColor() const { return m_brushColor; }
    void setBrushColor(TColor color) { m_brushColor = color; }

    TColor penColor() const { return m_penColor; }
    void setPenColor(TColor color) { m_penColor = color; }
    int penWidth() const { return m_penWidth; }
    void setPenWidth(int width) { m_penWidth = width; }
    QPoint penPos() const { return m_penPos; }

    QString fontName() const { return m_fontName; }
    void setFontName(const QString& name) { m_fontName = name; }
    int fontHeight() const { return m_fontHeight; }
    void setFontHeight(int height) { m_fontHeight = height; }
    TColor fontColor() const { return m_fontColor; }
    void setFontColor(TColor color) { m_fontColor = color; }

    // Fills columns left..right-1 and rows top..bottom-1 with the fill colour.
    void fillRect(int left, int top, int right, int bottom);
    void moveTo(int x, int y) { m_penPos = QPoint(x, y); }
    // Draws from the current point to (x, y), which becomes the current point.
    void lineTo(int x, int y);
    // Opaque text: the character cells in the fill colour, then the glyphs in the
    // font colour, the first cell's top-left corner at (x, y). One byte a character.
    void textOut(int x, int y, const QByteArray& text);
    // Copies source unchanged with its top-left corner at (x, y).
    void draw(int x, int y, const QImage& source);
    // Lays source over the picture with its top-left corner at (x, y): where it is
    // opaque it replaces the picture, where transparent it leaves the picture be.
    void stamp(int x, int y, const QImage& source);

    // Told about every area a drawing touched, so a widget can repaint it.
    std::function<void(const QRect&)> changed;

    // For its lifetime the lines drawn share one painter, and `changed` hears of
    // the rectangle around them when it ends: a runner pose is a dozen lines,
    // each of which would otherwise set up a painter and a repaint of its own.
    class Batch {
    public:
        explicit Batch(Canvas& canvas);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        Canvas& m_canvas;
    };

private:
    void drawImage(int x, int y, const QImage& source, QPainter::CompositionMode mode);
    void notify(const QRect& area);
    void endBatch();

    int m_batches = 0;
    std::optional<QPainter> m_linePainter; // open while batched lines are drawn
    QRect m_batchedArea;

    QImage* m_image;
    TColor m_brushColor = clWhite;
    TColor m_penColor = clBlack;
    int m_penWidth = 1;
    QPoint m_penPos;
    QString m_fontName = QStringLiteral("MS Sans Serif");
    int m_fontHeight = 11;
    TColor m_fontColor = clBlack;
};
