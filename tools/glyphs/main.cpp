// Renders an SVG glyph to PNG at one size and at twice that size, for builds
// whose Qt has no SVG module (Windows):
//   zebglyphs GLYPH.svg SIZE OUT.png OUT@2x.png
// The module draws the same two pixmaps from the SVG where it can.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool sizeOk = false;
    const int size = args.size() == 5 ? args[2].toInt(&sizeOk) : 0;
    if (!sizeOk || size <= 0) {
        std::fprintf(stderr, "usage: zebglyphs GLYPH.svg SIZE OUT.png OUT@2x.png\n");
        return 1;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "zebglyphs: %s is not a valid SVG\n", qPrintable(args[1]));
        return 2;
    }
    for (int scale : {1, 2}) {
        QImage image(size * scale, size * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        const QString out = args[2 + scale];
        if (!image.save(out, "PNG")) {
            std::fprintf(stderr, "zebglyphs: cannot write %s\n", qPrintable(out));
            return 2;
        }
    }
    return 0;
}
