/*
 * Keeps one line distance on every paragraph of a text document. A new document, a new spacing and
 * each change of the text all lead to apply(), which first looks for a paragraph that lacks the
 * distance and then formats the whole document at once.
 */
#include "LineSpacing.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kalvoro::ui {

void LineSpacing::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    // Otherwise edits of the former document would still call apply() for the new one.
    disconnect(m_watch);
    m_document = document;
    if (QTextDocument *text = m_document ? m_document->textDocument() : nullptr)
        m_watch = connect(text, &QTextDocument::contentsChanged, this, &LineSpacing::apply);
    apply();
    Q_EMIT documentChanged();
}

void LineSpacing::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    apply();
    Q_EMIT spacingChanged();
}

void LineSpacing::apply()
{
    QTextDocument *text = m_document ? m_document->textDocument() : nullptr;
    if (!text || m_applying)
        return;
    // Only where a paragraph lacks it: setting it changes the document again.
    bool missing = false;
    // A relative comparison fails next to zero, the default spacing, hence the 1 added on both
    // sides.
    for (QTextBlock block = text->begin(); block.isValid() && !missing; block = block.next())
        missing = block.blockFormat().lineHeightType() != QTextBlockFormat::LineDistanceHeight ||
                  !qFuzzyCompare(block.blockFormat().lineHeight() + 1, m_spacing + 1);
    if (!missing)
        return;
    // Merging the format emits contentsChanged, which calls apply() again; the flag ends that
    // inner call.
    m_applying = true;
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(m_spacing, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(format);
    m_applying = false;
}

} // namespace kalvoro::ui
