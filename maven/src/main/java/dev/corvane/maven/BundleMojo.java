package dev.corvane.maven;

import java.io.File;
import java.util.ArrayList;
import java.util.List;
import org.apache.maven.artifact.Artifact;
import org.apache.maven.plugin.AbstractMojo;
import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugin.MojoFailureException;
import org.apache.maven.plugins.annotations.LifecyclePhase;
import org.apache.maven.plugins.annotations.Mojo;
import org.apache.maven.plugins.annotations.Parameter;
import org.apache.maven.plugins.annotations.ResolutionScope;
import org.apache.maven.project.MavenProject;

/**
 * Assembles an application bundle from the project's artifact and its runtime dependencies by
 * running {@code corvane-bundle}. Each parameter is one option of that command, named in
 * {@link #options()}; the command checks them all and takes every decision, so a bundle made here
 * is the bundle the command makes from the same choices, and its one-line refusals become build
 * failures.
 *
 * <p>Unless {@code mainJar} or {@code mainModule} is given, the project's artifact and its
 * runtime dependencies form the class path ({@code --jar} each, artifact first, then the
 * dependencies in Maven's order); with {@code mainModule} and no {@code modulePath} they form
 * the module path instead.
 */
@Mojo(name = "bundle", defaultPhase = LifecyclePhase.PACKAGE,
      requiresDependencyResolution = ResolutionScope.RUNTIME, threadSafe = true)
public final class BundleMojo extends AbstractMojo {
    @Parameter(defaultValue = "${project}", readonly = true, required = true)
    private MavenProject project;

    /** The corvane-bundle command: a path, or a name looked up on the PATH. */
    @Parameter(property = "corvane.executable", defaultValue = "corvane-bundle")
    private String executable;

    /** Skips the bundle. */
    @Parameter(property = "corvane.skip", defaultValue = "false")
    private boolean skip;

    /** A TOML file of choices; the other parameters add to or replace them. */
    @Parameter(property = "corvane.config")
    private File config;

    @Parameter(property = "corvane.name", defaultValue = "${project.artifactId}", required = true)
    private String name;

    /** Class path jars instead of the project's artifact and dependencies. */
    @Parameter(property = "corvane.jars")
    private List<File> jars = new ArrayList<>();

    @Parameter(property = "corvane.classes")
    private List<File> classes = new ArrayList<>();

    @Parameter(property = "corvane.mainClass")
    private String mainClass;

    @Parameter(property = "corvane.mainJar")
    private File mainJar;

    @Parameter(property = "corvane.mainModule")
    private String mainModule;

    @Parameter(property = "corvane.modulePath")
    private List<String> modulePath = new ArrayList<>();

    @Parameter(property = "corvane.appContent")
    private List<File> appContent = new ArrayList<>();

    @Parameter(property = "corvane.javaOptions")
    private List<String> javaOptions = new ArrayList<>();

    @Parameter(property = "corvane.arguments")
    private List<String> arguments = new ArrayList<>();

    /** Written to Contents/app/.package (the option --package). */
    @Parameter(property = "corvane.packageName")
    private String packageName;

    @Parameter(property = "corvane.splash")
    private File splash;

    @Parameter(property = "corvane.icon")
    private File icon;

    /** KEY=VALUE;... each, as the command's --file-association takes them. */
    @Parameter(property = "corvane.fileAssociations")
    private List<String> fileAssociations = new ArrayList<>();

    @Parameter(property = "corvane.urlSchemes")
    private List<String> urlSchemes = new ArrayList<>();

    /** A property list whose keys are merged over the generated Info.plist. */
    @Parameter(property = "corvane.infoPlist")
    private File infoPlist;

    @Parameter(property = "corvane.appVersion")
    private String appVersion;

    /** CFBundleVersion, one to three integers (default: those appVersion begins with). */
    @Parameter(property = "corvane.buildVersion")
    private String buildVersion;

    @Parameter(property = "corvane.identifier")
    private String identifier;

    @Parameter(property = "corvane.jdk")
    private File jdk;

    @Parameter(property = "corvane.modules")
    private String modules;

    @Parameter(property = "corvane.addModules")
    private String addModules;

    @Parameter(property = "corvane.runtime")
    private File runtime;

    @Parameter(property = "corvane.stripDebug")
    private boolean stripDebug;

    @Parameter(property = "corvane.appCds")
    private boolean appCds;

    @Parameter(property = "corvane.appCdsArguments")
    private List<String> appCdsArguments = new ArrayList<>();

    @Parameter(property = "corvane.appCdsTimeout")
    private String appCdsTimeout;

    @Parameter(property = "corvane.appCdsDuration")
    private String appCdsDuration;

    @Parameter(property = "corvane.appCdsDirectory")
    private File appCdsDirectory;

    @Parameter(property = "corvane.appCdsAllowFailure")
    private boolean appCdsAllowFailure;

    @Parameter(property = "corvane.includeLocales")
    private String includeLocales;

    @Parameter(property = "corvane.stripNativeSymbols")
    private boolean stripNativeSymbols;

    @Parameter(property = "corvane.noLargeHeapArchive")
    private boolean noLargeHeapArchive;

    @Parameter(property = "corvane.noCompressModules")
    private boolean noCompressModules;

    @Parameter(property = "corvane.noCache")
    private boolean noCache;

    /** NAME=FILE each; FILE is taken from the project's directory. */
    @Parameter(property = "corvane.addLaunchers")
    private List<String> addLaunchers = new ArrayList<>();

    /** The signing identity (on a Mac), or a PKCS#12 file (any system). */
    @Parameter(property = "corvane.sign")
    private String sign;

    /** The PKCS#12 file's password, on its first line (else CORVANE_SIGN_PASSWORD). */
    @Parameter(property = "corvane.signPasswordFile")
    private File signPasswordFile;

    @Parameter(property = "corvane.timestampUrl")
    private String timestampUrl;

    @Parameter(property = "corvane.notarize")
    private boolean notarize;

    @Parameter(property = "corvane.notaryKey")
    private File notaryKey;

    @Parameter(property = "corvane.notaryKeyId")
    private String notaryKeyId;

    @Parameter(property = "corvane.notaryIssuer")
    private String notaryIssuer;

    @Parameter(property = "corvane.notaryTimeout")
    private String notaryTimeout;

    /**
     * Seals the bundle's options (on by default with a signing identity); false leaves a signed
     * bundle open to the option variables, the per-user configuration and attaching.
     */
    @Parameter(property = "corvane.lockOptions")
    private Boolean lockOptions;

    @Parameter(property = "corvane.entitlements")
    private File entitlements;

    @Parameter(property = "corvane.launcher")
    private File launcher;

    @Parameter(property = "corvane.libzarn")
    private File libzarn;

    @Parameter(property = "corvane.output", defaultValue = "${project.build.directory}", required = true)
    private File output;

    /** Unlike the command's, on by default: a build replaces what the previous build made. */
    @Parameter(property = "corvane.force", defaultValue = "true")
    private boolean force;

    /** Hands the bundle over without checking its class files and starting it once. */
    @Parameter(property = "corvane.noCheck")
    private boolean noCheck;

    @Parameter(property = "corvane.verbose")
    private boolean verbose;

    /** Errors only: no progress, notes or warnings in the build's log. */
    @Parameter(property = "corvane.quiet")
    private boolean quiet;

    /** tar.gz, zip or dmg: the bundle also as an archive beside it. */
    @Parameter(property = "corvane.archive")
    private String archive;

    @Override
    public void execute() throws MojoExecutionException, MojoFailureException {
        if (skip) {
            getLog().info("Skipping the application bundle");
            return;
        }
        List<String> command = new ArrayList<>();
        command.add(executable);
        command.addAll(options().arguments());
        new ToolRun(getLog()).run(command, project.getBasedir());
    }

    /** The one place where parameters become options, in the order the command gets them. */
    Options options() throws MojoExecutionException {
        Options o = new Options();
        o.value("--config", config);
        o.value("--name", name);
        if (jars.isEmpty() && classes.isEmpty() && mainJar == null) {
            List<File> projectJars = projectJars();
            if (mainModule != null && modulePath.isEmpty()) {
                projectJars.forEach(jar -> o.value("--module-path", jar));
            } else if (mainModule == null) {
                projectJars.forEach(jar -> o.value("--jar", jar));
            }
        }
        o.values("--jar", jars);
        o.values("--classes", classes);
        o.value("--main-class", mainClass);
        o.value("--main-jar", mainJar);
        o.value("--main-module", mainModule);
        o.values("--module-path", modulePath);
        o.values("--app-content", appContent);
        o.values("--java-option", javaOptions);
        o.values("--argument", arguments);
        o.value("--package", packageName);
        o.value("--splash", splash);
        o.value("--icon", icon);
        o.values("--file-association", fileAssociations);
        o.values("--url-scheme", urlSchemes);
        o.value("--info-plist", infoPlist);
        o.value("--app-version", appVersion);
        o.value("--build-version", buildVersion);
        o.value("--identifier", identifier);
        o.value("--jdk", jdk);
        o.value("--modules", modules);
        o.value("--add-modules", addModules);
        o.value("--runtime", runtime);
        o.flag("--strip-debug", stripDebug);
        o.flag("--app-cds", appCds);
        o.values("--app-cds-argument", appCdsArguments);
        o.value("--app-cds-timeout", appCdsTimeout);
        o.value("--app-cds-duration", appCdsDuration);
        o.value("--app-cds-directory", appCdsDirectory);
        o.flag("--app-cds-allow-failure", appCdsAllowFailure);
        o.value("--include-locales", includeLocales);
        o.flag("--strip-native-symbols", stripNativeSymbols);
        o.flag("--no-large-heap-archive", noLargeHeapArchive);
        o.flag("--no-compress-modules", noCompressModules);
        o.flag("--no-cache", noCache);
        o.values("--add-launcher", addLaunchers);
        o.value("--sign", sign);
        o.value("--sign-password-file", signPasswordFile);
        o.value("--timestamp-url", timestampUrl);
        o.flag("--notarize", notarize);
        o.value("--notary-key", notaryKey);
        o.value("--notary-key-id", notaryKeyId);
        o.value("--notary-issuer", notaryIssuer);
        o.value("--notary-timeout", notaryTimeout);
        o.toggle("--lock-options", lockOptions);
        o.value("--entitlements", entitlements);
        o.value("--launcher", launcher);
        o.value("--libzarn", libzarn);
        o.value("--output", output);
        o.flag("--force", force);
        o.flag("--no-check", noCheck);
        o.flag("--verbose", verbose);
        o.flag("--quiet", quiet);
        o.value("--archive", archive);
        return o;
    }

    private List<File> projectJars() throws MojoExecutionException {
        List<File> result = new ArrayList<>();
        File own = project.getArtifact().getFile();
        if (own == null || !own.isFile()) {
            throw new MojoExecutionException("The project's artifact is not built yet: bind the "
                    + "goal to the package phase (or later), or name the jars with <jars>");
        }
        result.add(own);
        for (Artifact dependency : project.getArtifacts()) {
            if (dependency.getArtifactHandler().isAddedToClasspath()
                    && dependency.getFile() != null) {
                result.add(dependency.getFile());
            }
        }
        return result;
    }
}
