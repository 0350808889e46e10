// The add-on's pictures, drawn with QPainter at run time: a silver disc, with
// sound waves beside it on the splash. Drawn, they need no image file beside
// the programs, so the windows look the same wherever the programs are
// installed.
#include "HVVarmina.Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace varmina {
namespace {

// A disc of radius ARadius centred on ACentre: a silver face with a sheen,
// a few grooves and the hole in the middle.
void PaintDisc(QPainter& APainter, const QPointF& ACentre, qreal ARadius) {
  APainter.save();
  APainter.setPen(QPen(QColor(90, 110, 135), qMax<qreal>(1.0, ARadius / 60)));
  QRadialGradient face(ACentre - QPointF(ARadius / 3, ARadius / 3), ARadius * 1.4);
  face.setColorAt(0.0, QColor(250, 252, 255));
  face.setColorAt(0.45, QColor(200, 214, 230));
  face.setColorAt(0.7, QColor(226, 212, 238));
  face.setColorAt(1.0, QColor(160, 184, 210));
  APainter.setBrush(face);
  APainter.drawEllipse(ACentre, ARadius, ARadius);

  APainter.setBrush(Qt::NoBrush);
  APainter.setPen(QPen(QColor(255, 255, 255, 150), qMax<qreal>(1.0, ARadius / 90)));
  for (qreal r = ARadius * 0.5; r < ARadius * 0.95; r += ARadius * 0.09) APainter.drawEllipse(ACentre, r, r);

  APainter.setPen(QPen(QColor(90, 110, 135), qMax<qreal>(1.0, ARadius / 80)));
  APainter.setBrush(QColor(236, 242, 248));
  APainter.drawEllipse(ACentre, ARadius * 0.3, ARadius * 0.3);
  APainter.setBrush(QColor(29, 78, 137));
  APainter.drawEllipse(ACentre, ARadius * 0.1, ARadius * 0.1);
  APainter.restore();
}

// Sound waves to the right of a disc: the book is a talking one.
void PaintWaves(QPainter& APainter, const QPointF& ACentre, qreal ARadius) {
  APainter.save();
  APainter.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    const qreal r = ARadius * (1.12 + 0.15 * i);
    APainter.setPen(QPen(QColor(255, 255, 255, 200 - 50 * i), ARadius / 22, Qt::SolidLine, Qt::RoundCap));
    APainter.drawArc(QRectF(ACentre.x() - r, ACentre.y() - r, 2 * r, 2 * r), -35 * 16, 70 * 16);
  }
  APainter.restore();
}

}  // namespace

QPixmap SplashPicture(const QSize& ASize) {
  QPixmap picture(ASize);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal w = ASize.width(), h = ASize.height();

  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0.0, QColor(250, 251, 253));
  sky.setColorAt(0.3, QColor(214, 230, 245));
  sky.setColorAt(1.0, QColor(29, 78, 137));
  painter.fillRect(QRectF(0, 0, w, h), sky);

  // A soft hill of light behind the disc.
  QRadialGradient glow(QPointF(w / 2, h * 0.62), w * 0.75);
  glow.setColorAt(0.0, QColor(255, 255, 255, 120));
  glow.setColorAt(1.0, QColor(255, 255, 255, 0));
  painter.fillRect(QRectF(0, 0, w, h), glow);

  const QPointF centre(w * 0.46, h * 0.6);
  const qreal radius = w * 0.34;
  PaintWaves(painter, centre, radius);
  PaintDisc(painter, centre, radius);

  // A thin band at the foot.
  painter.fillRect(QRectF(0, h - h * 0.02, w, h * 0.02), QColor(242, 169, 0));
  return picture;
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintDisc(painter, QPointF(size / 2.0, size / 2.0), size / 2.0 - 1);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace varmina
