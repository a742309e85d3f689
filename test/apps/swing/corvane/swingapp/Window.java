package corvane.swingapp;

import java.awt.GraphicsEnvironment;
import java.util.concurrent.atomic.AtomicReference;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * Opens a small JFrame, reports once it is on screen, keeps it there for a moment (the first
 * argument, in milliseconds, default 500) and closes it. A launcher that starts the JVM where the
 * toolkit cannot run its event loop makes this hang or fail instead of printing both lines; an
 * environment without a display fails with the toolkit's own exception.
 *
 * <p>With the second argument "dispose" it does not call System.exit: the process must end by
 * itself once its last window is gone and main has returned, as most windowed applications end.
 */
public final class Window {
    static final String TITLE = "Corvane Swing check";

    private Window() {
    }

    public static void main(String[] args) throws Exception {
        long showFor = args.length > 0 ? Long.parseLong(args[0]) : 500;
        boolean exit = !(args.length > 1 && args[1].equals("dispose"));
        AtomicReference<JFrame> frame = new AtomicReference<>();
        SwingUtilities.invokeAndWait(() -> {
            JFrame f = new JFrame(TITLE);
            f.setDefaultCloseOperation(WindowConstants.DISPOSE_ON_CLOSE);
            f.add(new JLabel("Started by the bundle's launcher"));
            f.setSize(320, 120);
            f.setVisible(true);
            frame.set(f);
        });
        boolean[] showing = new boolean[1];
        SwingUtilities.invokeAndWait(() -> showing[0] = frame.get().isShowing());
        System.out.println("window " + (showing[0] ? "shown" : "not shown") + ": " + TITLE
                + " (headless=" + GraphicsEnvironment.isHeadless() + ")");
        Thread.sleep(showFor);
        SwingUtilities.invokeAndWait(() -> frame.get().dispose());
        System.out.println("window closed");
        if (exit) {
            // Leave as many windowed applications do when their last window closes.
            System.exit(0);
        }
    }
}
