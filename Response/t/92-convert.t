# Whole files converted: Response::Inventory::document and write_document
# with their progress, and respeval --convert.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(run_respeval tmpdir);
use Response::Inventory;

my $data = "$FindBin::Bin/../../tests/data";
my $xml = "$data/stationxml/IU_ANMO_BH.xml";
my $savy = "$data/resp/RESP.CT.SAVY..BHE";

sub slurp { open my $fh, '<:raw', $_[0] or die "$_[0]: $!"; local $/; return <$fh> }

# The codes and bounds of a file's epochs with a response, in file order.
sub epochs_of {
    return map { join ' ', $_->code, $_->start, $_->end } grep { $_->has_response }
        Response::Inventory->open($_[0])->epochs;
}

# A document of two files lists their epochs, in the order of the names and
# within each in file order, and its values are the source's.
{
    my @calls;
    my $text = Response::Inventory::document('stationxml', $xml, $savy, { progress => sub { push @calls, [@_] } });
    like($text, qr/\A<\?xml version="1.0" encoding="UTF-8"\?>\n<FDSNStationXML /, 'a StationXML document');
    my $out = tmpdir() . '/two.xml';
    is(Response::Inventory::write_document('stationxml', $out, $xml, $savy), 1, 'write_document returns 1');
    (my $written = slurp($out)) =~ s{<Created>[^<]*</Created>}{};
    (my $returned = $text) =~ s{<Created>[^<]*</Created>}{};
    is($written, $returned, 'the file holds the text document returns');
    my @want = (epochs_of($xml), epochs_of($savy));
    is_deep_list([epochs_of($out)], \@want, 'the same epochs in the same order');
    is_deep_list(\@calls, [map { [$_, scalar @want] } 1 .. @want], 'progress after each epoch: written, total');
    my $sel = '@2013-01-01';
    my ($a) = Response::Inventory::evaluate("$xml#IU.ANMO.00.BHZ$sel", [0.1, 1, 10]);
    my ($b) = Response::Inventory::evaluate("$out#IU.ANMO.00.BHZ$sel", [0.1, 1, 10]);
    is("@$b", "@$a", 'an epoch read back has the values of its source');
}

sub is_deep_list {
    my ($got, $want, $what) = @_;
    is(join("\n", map { ref $_ ? "@$_" : $_ } @$got), join("\n", map { ref $_ ? "@$_" : $_ } @$want), $what);
}

# A progress sub that dies stops the write: its exception is raised and no
# file is left; an existing file stays as it was.
{
    my $out = tmpdir() . '/stopped.xml';
    open my $fh, '>', $out or die;
    print {$fh} "before\n";
    close $fh;
    my $n = 0;
    my $ok = eval {
        Response::Inventory::write_document('stationxml', $out, $xml, { progress => sub { die "enough\n" if ++$n == 2 } });
        1;
    };
    ok(!$ok, 'the write fails');
    is($@, "enough\n", 'with what the progress sub died with');
    is($n, 2, 'after the call that died');
    is(slurp($out), "before\n", 'the file is left as it was');
    ok(!-e "$out.part", 'and nothing beside it');
}

# Misuse.
{
    for my $case (
        [sub { Response::Inventory::write_document('stationxml', '/dev/null', $xml, { speed => 1 }) },
         qr/^Response::Inventory::write_document: unknown option 'speed'/, 'an unknown option'],
        [sub { Response::Inventory::document('stationxml', $xml, { progress => 1 }) },
         qr/^Response::Inventory::document: progress must be a code reference/, 'a progress that is no sub'],
        [sub { Response::Inventory::document('stationxml', { progress => sub {} }) },
         qr/^Usage: Response::Inventory::document\(FORMAT, NAME, \.\.\., \[\{ progress => CODE \}\]\)/, 'no name'],
        [sub { Response::Inventory::document('xml', $xml) }, qr/no format 'xml'/, 'an unknown format'],
    ) {
        my ($code, $re, $what) = @$case;
        ok(!eval { $code->(); 1 }, "$what fails");
        like($@, $re, "$what: the message");
    }
}

# respeval --convert: into a file or on standard output, no progress line
# when standard error is no terminal; its failures and misuse.
{
    my $out = tmpdir() . '/convert.xml';
    my ($rc, $stdout, $err) = run_respeval('--convert', 'stationxml', '--output', $out, $xml, "$savy#CT.SAVY..BHE\@1995-08-15T18:50:55/1995-10-29T00:00:00");
    is($rc, 0, '--convert --output exits 0') or diag($err);
    is($stdout, '', 'nothing on standard output');
    is($err, '', 'no progress line when standard error is no terminal');
    is_deep_list([epochs_of($out)], [epochs_of($xml), (epochs_of($savy))[1]], 'every epoch of the file, and the one selected');

    ($rc, $stdout) = run_respeval('--convert', 'stationxml', $savy);
    is($rc, 0, '--convert on standard output exits 0');
    like($stdout, qr{<Channel code="BHE" locationCode="" startDate="1995-08-15T18:50:55Z" endDate="1995-10-29T00:00:00Z">},
         'the document on standard output');

    ($rc, $stdout, $err) = run_respeval('--convert', 'stationxml', '--output', $out, "$data/none.xml");
    is($rc, 1, 'a file that cannot be read exits 1');
    like($err, qr/none\.xml: cannot open/, 'with the message');
    ok(-s $out, 'and leaves the output as it was');

    ($rc, $stdout, $err) = run_respeval('--convert', 'stationxml', "$data/json/every_stage.json");
    is($rc, 1, 'an epoch the format cannot hold exits 1');
    like($err, qr/StationXML cannot hold it: a channel needs its network, station and channel codes\n.*\nrespeval: the format cannot hold that epoch/s,
         'with the message and a hint');

    for my $case ([['--convert', 'xml', $xml], qr/--convert must be stationxml, resp, sacpz or json, not 'xml'/],
                  [['--convert', 'stationxml'], qr/--convert needs at least one response file/],
                  [['--convert', 'stationxml', '--fmin', 1, $xml], qr/--fmin does not apply to --convert/],
                  [['--convert', 'stationxml', '--format', 'csv', $xml], qr/--format does not apply to --convert/],
                  [['--output', $out, $xml], qr/--output goes with --convert/],
                  [['--channels', '--convert', 'json', $xml], qr/--convert does not apply to --channels/]) {
        my ($args, $re) = @$case;
        ($rc, $stdout, $err) = run_respeval(@$args);
        is($rc, 2, "@$args: exits 2");
        like($err, $re, "@$args: the usage error");
    }
}

# On a terminal (script(1) gives one), one updating line of standard error
# counts the epochs written, and is cleared at the end.
SKIP: {
    my ($script) = grep { -x } map { "$_/script" } split /:/, $ENV{PATH} // '';
    skip('no script(1) to give respeval a terminal', 2) unless $script;
    my $respeval = -e "$FindBin::Bin/../blib/script/respeval" ? "$FindBin::Bin/../blib/script/respeval"
                                                               : "$FindBin::Bin/../bin/respeval";
    my $out = tmpdir() . '/terminal.xml';
    my $cmd = join ' ', map { "'$_'" } $^X, (map { "-I$_" } @INC), $respeval, '--convert', 'stationxml', '--output',
        $out, $savy;
    my $seen = qx{$script -qec "$cmd" /dev/null};
    is($?, 0, 'on a terminal: exits 0');
    is($seen, "\rrespeval: 1/2 epochs written\e[K\rrespeval: 2/2 epochs written\e[K\r\e[K",
       'on a terminal: the epochs written, then the line cleared');
}

done_testing;
