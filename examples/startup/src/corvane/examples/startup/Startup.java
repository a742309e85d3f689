package corvane.examples.startup;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.time.Instant;
import java.time.LocalDate;
import java.time.ZoneId;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.time.format.FormatStyle;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.Logger;
import java.util.logging.SimpleFormatter;
import java.util.logging.StreamHandler;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.transform.OutputKeys;
import javax.xml.transform.TransformerFactory;
import javax.xml.transform.dom.DOMSource;
import javax.xml.transform.stream.StreamResult;
import javax.xml.xpath.XPathConstants;
import javax.xml.xpath.XPathFactory;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.NodeList;

/**
 * A start-up workload typical of a desktop application's first second: it reads an XML
 * document, formats dates in several zones and locales, compiles regular expressions and
 * logs through java.util.logging. Doing so loads on the order of a thousand classes, which
 * is what makes class-data sharing pay off. It prints a one-line summary and the first date
 * in each locale.
 */
public final class Startup {
    private static final Logger LOG = Logger.getLogger(Startup.class.getName());

    private Startup() {
    }

    public static void main(String[] args) throws Exception {
        ByteArrayOutputStream logBytes = new ByteArrayOutputStream();
        Handler handler = new StreamHandler(logBytes, new SimpleFormatter());
        handler.setLevel(Level.ALL);
        LOG.setUseParentHandlers(false);
        LOG.addHandler(handler);
        LOG.setLevel(Level.ALL);

        Document doc = parse(sampleXml(40));
        NodeList orders = doc.getElementsByTagName("order");
        double total = ((Number) XPathFactory.newInstance().newXPath()
                .evaluate("sum(//order/@amount)", doc, XPathConstants.NUMBER)).doubleValue();
        LOG.info(() -> "parsed " + orders.getLength() + " orders");

        List<String> dates = new ArrayList<>();
        String[] zones = {"UTC", "Europe/Paris", "America/New_York", "Asia/Tokyo"};
        Locale[] locales = {Locale.US, Locale.FRANCE, Locale.GERMANY, Locale.JAPAN};
        for (int i = 0; i < orders.getLength(); i++) {
            Element order = (Element) orders.item(i);
            ZonedDateTime when = Instant.parse(order.getAttribute("at"))
                    .atZone(ZoneId.of(zones[i % zones.length]));
            DateTimeFormatter f = DateTimeFormatter.ofLocalizedDateTime(FormatStyle.MEDIUM)
                    .withLocale(locales[i % locales.length]);
            dates.add(f.format(when));
            LOG.fine(() -> "order " + order.getAttribute("id") + " at " + when);
        }

        String[] patterns = {"^[A-Z]{3}-\\d{4}$", "(?i)express|priority", "\\b(\\w+)@(\\w+)\\.com\\b",
            "(?<year>\\d{4})-(?<month>\\d{2})-(?<day>\\d{2})", "[\\p{L}&&[^a-z]]+", "(a|b)*c{2,3}?"};
        int matches = 0;
        for (String p : patterns) {
            Pattern compiled = Pattern.compile(p);
            for (int i = 0; i < orders.getLength(); i++) {
                Element order = (Element) orders.item(i);
                Matcher m = compiled.matcher(order.getAttribute("id") + " " + order.getTextContent());
                if (m.find()) {
                    matches++;
                }
            }
        }
        LOG.log(Level.WARNING, "{0} pattern matches", matches);

        ByteArrayOutputStream xmlOut = new ByteArrayOutputStream();
        var transformer = TransformerFactory.newInstance().newTransformer();
        transformer.setOutputProperty(OutputKeys.INDENT, "yes");
        transformer.transform(new DOMSource(doc), new StreamResult(xmlOut));

        handler.flush();
        long logLines = logBytes.toString(StandardCharsets.UTF_8).lines().count();
        long distinctDates = dates.stream().distinct().count();
        System.out.printf(Locale.ROOT, "orders=%d total=%.2f distinct-dates=%d matches=%d log-lines=%d xml-bytes=%d%n",
                orders.getLength(), total, distinctDates, matches, logLines, xmlOut.size());
        // One date per locale, so that a runtime without the locale data shows in the output.
        System.out.println(String.join(" | ", dates.subList(0, Math.min(locales.length, dates.size()))));
    }

    private static Document parse(String xml) throws Exception {
        DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
        factory.setNamespaceAware(true);
        return factory.newDocumentBuilder().parse(new ByteArrayInputStream(xml.getBytes(StandardCharsets.UTF_8)));
    }

    private static String sampleXml(int count) {
        StringBuilder b = new StringBuilder("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orders>\n");
        LocalDate day = LocalDate.of(2024, 1, 1);
        for (int i = 0; i < count; i++) {
            b.append(String.format(Locale.ROOT,
                    "  <order id=\"ORD-%04d\" amount=\"%d.%02d\" at=\"%sT%02d:15:00Z\">%s customer%d@example.com %s</order>%n",
                    i, 10 + i * 7 % 90, i % 100, day.plusDays(i * 3L), i % 24,
                    i % 3 == 0 ? "express" : "standard", i, day.plusDays(i)));
        }
        return b.append("</orders>\n").toString();
    }
}
