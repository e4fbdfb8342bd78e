#pragma once
// LibreOffice flat text documents (.fodt), for LibreOffice itself to turn into a PDF or an office
// file at test time (`soffice --convert-to pdf`).
//
//   write(dir / "doc.fodt", zv::test::fodt("<text:section text:style-name=\"Two\">…</text:section>"));
#include <string>
#include <string_view>
#include <vector>

namespace zv::test {

// A text document around `body`. Styles it may name: sections "Two", "Three" and "Five" (two,
// three and five columns), paragraphs "Sub" (indented), "Toc" (a right tab stop) and "Break" (begins a page).
inline std::string fodt(std::string_view body)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<style:style style:name="Three" style:family="section"><style:section-properties>
<style:columns fo:column-count="3" fo:column-gap="0.6cm"/></style:section-properties></style:style>
<style:style style:name="Five" style:family="section"><style:section-properties>
<style:columns fo:column-count="5" fo:column-gap="0.4cm"/></style:section-properties></style:style>
<style:style style:name="Two" style:family="section"><style:section-properties>
<style:columns fo:column-count="2" fo:column-gap="1cm"/></style:section-properties></style:style>
<style:style style:name="Sub" style:family="paragraph"><style:paragraph-properties fo:margin-left="0.5cm"/></style:style>
<style:style style:name="Toc" style:family="paragraph"><style:paragraph-properties><style:tab-stops>
<style:tab-stop style:position="7.5cm" style:type="right"/></style:tab-stops></style:paragraph-properties></style:style>
<style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
</office:automatic-styles>
<office:body><office:text>
)" + std::string(body)
        + "</office:text></office:body></office:document>\n";
}

// Table rows of text cells, one row per line.
inline std::string fodt_table_rows(std::vector<std::vector<std::string>> const& rows)
{
    std::string out;
    for (auto const& row : rows) {
        out += "<table:table-row>";
        for (auto const& cell : row)
            out += "<table:table-cell office:value-type=\"string\"><text:p>" + cell + "</text:p></table:table-cell>";
        out += "</table:table-row>\n";
    }
    return out;
}

} // namespace zv::test
