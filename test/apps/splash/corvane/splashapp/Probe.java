package corvane.splashapp;

import java.awt.Color;
import java.awt.Frame;
import java.awt.GraphicsEnvironment;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.SplashScreen;
import java.awt.Toolkit;
import java.awt.image.BufferedImage;

/**
 * Looks at the splash screen from inside the application, so that a launch can be compared
 * with java's. The first argument says what to do; the others are the image's colours as
 * RRGGBB, which the probe counts on a capture of the whole screen.
 *
 * report COLOUR...  how many pixels of the colours are on screen as main starts (the image
 *                   was shown before the JVM existed), what getSplashScreen() returns, and,
 *                   for several colours (an animated GIF's frames), whether each shows up
 * close COLOUR      closes the splash screen through SplashScreen.close()
 * window COLOUR     opens the application's first window, which takes the splash away
 *
 * Without a display it prints "headless" and nothing else.
 */
public final class Probe {
    /** JPEG moves colours a little; nothing else on an empty screen comes this close. */
    private static final int TOLERANCE = 48;
    private static final long WAIT_MILLIS = 5000;

    private Probe() {
    }

    public static void main(String[] args) throws Exception {
        if (GraphicsEnvironment.isHeadless()) {
            System.out.println("headless");
            return;
        }
        int[] colours = new int[args.length - 1];
        for (int i = 1; i < args.length; i++) {
            colours[i - 1] = Integer.parseInt(args[i], 16);
        }
        Robot robot = new Robot();
        System.out.println("on screen before main: " + count(robot, colours) + " pixels");
        describe();
        switch (args[0]) {
            case "report":
                if (colours.length > 1) {
                    System.out.println("every frame seen: " + everyColourSeen(robot, colours));
                }
                break;
            case "close":
                SplashScreen.getSplashScreen().close();
                System.out.println("after close(): " + gone(robot, colours));
                describe();
                break;
            case "window":
                Frame frame = new Frame("first window");
                frame.setBackground(Color.WHITE);
                frame.setBounds(0, 0, 100, 100);
                frame.setVisible(true);
                System.out.println("after the first window: " + gone(robot, colours));
                describe();
                frame.dispose();
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
        // The AWT threads that the capture started would keep the JVM a while longer.
        System.exit(0);
    }

    private static void describe() {
        SplashScreen splash = SplashScreen.getSplashScreen();
        if (splash == null) {
            System.out.println("splash none");
        } else {
            System.out.println("splash " + splash.getSize().width + "x" + splash.getSize().height + " "
                    + splash.getImageURL() + " visible=" + splash.isVisible());
        }
    }

    private static String gone(Robot robot, int[] colours) throws InterruptedException {
        long end = System.currentTimeMillis() + WAIT_MILLIS;
        while (count(robot, colours) > 0) {
            if (System.currentTimeMillis() > end) {
                return "image still on screen";
            }
            Thread.sleep(50);
        }
        return "image gone";
    }

    private static String everyColourSeen(Robot robot, int[] colours) throws InterruptedException {
        boolean[] seen = new boolean[colours.length];
        long end = System.currentTimeMillis() + WAIT_MILLIS;
        while (System.currentTimeMillis() < end) {
            boolean all = true;
            for (int i = 0; i < colours.length; i++) {
                seen[i] |= count(robot, new int[] {colours[i]}) > 0;
                all &= seen[i];
            }
            if (all) {
                return "yes";
            }
            Thread.sleep(20);
        }
        return "no";
    }

    private static int count(Robot robot, int[] colours) {
        BufferedImage screen = robot.createScreenCapture(new Rectangle(Toolkit.getDefaultToolkit().getScreenSize()));
        int n = 0;
        for (int y = 0; y < screen.getHeight(); y++) {
            for (int x = 0; x < screen.getWidth(); x++) {
                int pixel = screen.getRGB(x, y);
                for (int colour : colours) {
                    if (near(pixel, colour)) {
                        n++;
                        break;
                    }
                }
            }
        }
        return n;
    }

    private static boolean near(int a, int b) {
        for (int shift = 0; shift < 24; shift += 8) {
            if (Math.abs((a >> shift & 0xff) - (b >> shift & 0xff)) > TOLERANCE) {
                return false;
            }
        }
        return true;
    }
}
