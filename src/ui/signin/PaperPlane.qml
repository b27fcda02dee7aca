import QtQuick

// The paper-plane symbol of the Telegram button, drawn in one colour.
Canvas {
    id: root

    property color color

    Accessible.ignored: true
    onColorChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d");
        const w = width;
        const h = height;
        ctx.reset();
        ctx.fillStyle = root.color;
        ctx.beginPath();
        ctx.moveTo(w * 0.02, h * 0.45);
        ctx.lineTo(w * 0.98, h * 0.05);
        ctx.lineTo(w * 0.72, h * 0.95);
        ctx.lineTo(w * 0.45, h * 0.66);
        ctx.lineTo(w * 0.86, h * 0.18);
        ctx.lineTo(w * 0.34, h * 0.58);
        ctx.closePath();
        ctx.fill();
    }
}
