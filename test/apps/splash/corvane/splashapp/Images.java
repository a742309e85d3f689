package corvane.splashapp;

import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageTypeSpecifier;
import javax.imageio.ImageWriter;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.metadata.IIOMetadataNode;
import javax.imageio.stream.ImageOutputStream;

/**
 * Writes the splash images of the tests into the directory given as the only argument, each
 * of one solid colour that the probe can find on screen:
 * red.png (120x80, ff0000), blue.jpg (60x40, 0000ff), animated.gif (50x30, frames 00ff00 and
 * ffff00, 100 ms each, looping), magenta.png (100x70, ff00ff) and corrupt.png (no image).
 */
public final class Images {
    private Images() {
    }

    public static void main(String[] args) throws IOException {
        File dir = new File(args[0]);
        ImageIO.write(solid(120, 80, 0xff0000), "png", new File(dir, "red.png"));
        ImageIO.write(solid(60, 40, 0x0000ff), "jpg", new File(dir, "blue.jpg"));
        ImageIO.write(solid(100, 70, 0xff00ff), "png", new File(dir, "magenta.png"));
        writeAnimatedGif(new File(dir, "animated.gif"), solid(50, 30, 0x00ff00), solid(50, 30, 0xffff00));
        Files.write(new File(dir, "corrupt.png").toPath(),
                "\u0089PNG\r\n\u001a\nthis is not an image".getBytes(StandardCharsets.ISO_8859_1));
    }

    private static BufferedImage solid(int width, int height, int rgb) {
        BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                image.setRGB(x, y, rgb);
            }
        }
        return image;
    }

    private static void writeAnimatedGif(File file, BufferedImage... frames) throws IOException {
        ImageWriter writer = ImageIO.getImageWritersByFormatName("gif").next();
        Files.deleteIfExists(file.toPath());
        try (ImageOutputStream out = ImageIO.createImageOutputStream(file)) {
            writer.setOutput(out);
            writer.prepareWriteSequence(null);
            for (BufferedImage frame : frames) {
                IIOMetadata metadata = writer.getDefaultImageMetadata(new ImageTypeSpecifier(frame), null);
                String format = metadata.getNativeMetadataFormatName();
                IIOMetadataNode root = (IIOMetadataNode) metadata.getAsTree(format);
                IIOMetadataNode control = new IIOMetadataNode("GraphicControlExtension");
                control.setAttribute("disposalMethod", "none");
                control.setAttribute("userInputFlag", "FALSE");
                control.setAttribute("transparentColorFlag", "FALSE");
                control.setAttribute("delayTime", "10");
                control.setAttribute("transparentColorIndex", "0");
                root.appendChild(control);
                IIOMetadataNode loop = new IIOMetadataNode("ApplicationExtension");
                loop.setAttribute("applicationID", "NETSCAPE");
                loop.setAttribute("authenticationCode", "2.0");
                loop.setUserObject(new byte[] {1, 0, 0});
                IIOMetadataNode extensions = new IIOMetadataNode("ApplicationExtensions");
                extensions.appendChild(loop);
                root.appendChild(extensions);
                metadata.setFromTree(format, root);
                writer.writeToSequence(new IIOImage(frame, null, metadata), null);
            }
            writer.endWriteSequence();
        } finally {
            writer.dispose();
        }
    }
}
