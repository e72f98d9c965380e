# Every example of the README and the POD, as written: whole scripts (they
# begin with "use") run and must exit 0; fragments of a method's
# documentation compile; the README's respeval lines run.  They run in a
# folder whose tests/ is the source tree's, as from the top of the tree.
use strict;
use warnings;
use Test::More;
use FindBin;
use File::Temp qw(tempdir);
use File::Spec;
use Cwd qw(abs_path);

my $root = abs_path("$FindBin::Bin/../..");
my $blib = abs_path("$FindBin::Bin/../blib");
my @inc = ("-I$blib/lib", "-I$blib/arch");
# The examples run in $dir/top, as from the top of the tree: tests/ is the
# tree's, and ../shared the shared collection beside it (tests/shared_data.txt).
my $tmp = tempdir(CLEANUP => 1);
my $dir = "$tmp/top";
mkdir $dir or die "$dir: $!";
symlink "$root/tests", "$dir/tests" or die "symlink: $!";
symlink abs_path("$root/../shared"), "$tmp/shared" or die "symlink: $!" if -d "$root/../shared";

sub slurp { open my $fh, '<', $_[0] or die "$_[0]: $!"; local $/; return <$fh> }

# [where, kind, text]: kind 'perl', 'sh'.
my @examples;
{
    my $md = slurp("$root/README.md");
    while ($md =~ /^```(perl|sh)\n(.*?)^```/msg) {
        my ($kind, $text) = ($1, $2);
        next if $text =~ /^make /m;    # the set-up commands, which CI runs itself
        push @examples, ["README.md", $kind, $text];
    }
}
for my $pod ("$root/Response/lib/Response.pm", "$root/Response/lib/Response/Inventory.pm",
             "$root/Response/lib/Response/Inventory/Export.pm", "$root/Response/lib/Response/Correct.pm",
             "$root/Response/bin/respeval") {
    my $text = slurp($pod);
    $text =~ s/^.*?^=head1//ms;
    my ($name) = $pod =~ m{([^/]+)$};
    # Verbatim paragraphs: indented blocks between blank lines.
    for my $para (split /\n\s*\n/, $text) {
        next unless $para =~ /^ /;
        (my $code = $para) =~ s/^  //mg;
        if ($code =~ /^\s*(?:use |my |for |print|\$|\@|\(my)/) {
            push @examples, [$name, 'perl', "$code\n"];
        } elsif ($code =~ /^respeval / && $code !~ /[\[|]/) {    # not the usage lines
            push @examples, [$name, 'sh', "$code\n"];
        }
    }
}
ok(scalar @examples > 10, 'examples found: ' . scalar @examples);

chdir $dir or die "$dir: $!";
# A plot needs gnuplot, which a machine with only the build dependencies lacks.
my $have_gnuplot = grep { -x File::Spec->catfile($_, 'gnuplot') } File::Spec->path;
my $n = 0;
for my $ex (@examples) {
    my ($where, $kind, $text) = @$ex;
    ++$n;
    if ($kind eq 'perl') {
        my $file = "$dir/example$n.pl";
        open my $fh, '>', $file or die "$file: $!";
        print {$fh} $text;
        close $fh;
        my $whole = $text =~ /^use /;
        my @cmd = ($^X, @inc, ($whole ? () : ('-c')), $file);
        my $out = qx{@cmd 2>&1};
        is($?, 0, "$where: " . ($whole ? 'runs' : 'compiles') . ": " . (split /\n/, $text)[0]) or diag($text, $out);
    } else {
        for my $line (split /\n/, $text) {
            $line =~ s/\s+#.*$//;
            next unless $line =~ /^respeval (.*)$/;
            my $args = $1;
            SKIP: {
                skip("$where: $line: no gnuplot on PATH", 1) if $args =~ /--plot/ && !$have_gnuplot;
                my $out = qx{$^X @inc $blib/script/respeval $args 2>&1 >/dev/null};
                is($?, 0, "$where: $line") or diag($out);
            }
        }
    }
}

chdir $root or die "$root: $!";    # out of the folder, which goes at exit
done_testing;
