package Response::Inventory::Report;

# The inventory commands of respeval: the channel epochs of files, and the
# findings of their checks.  Loaded only when respeval is asked for them.

use strict;
use warnings;

use Response::Inventory;

our $VERSION = '5.3';

my @COLUMNS = qw(selector network station location channel start end sample_rate input_units output_units
                 sensitivity sensitivity_frequency stages latitude longitude elevation depth azimuth dip
                 stated_sample_rate sensor datalogger input_units_description output_units_description);

# One updating line on standard error while work goes on, when it is a
# terminal; nothing otherwise.
sub _progress {
    my ($state, $final) = @_;
    return unless -t STDERR;
    my $line = sprintf 'respeval: files %d/%d, epochs %d, findings %d', @$state{qw(file files epochs findings)};
    print STDERR "\r$line\e[K";
    print STDERR "\r\e[K" if $final;
}

sub _row {
    my ($e) = @_;
    return {
        selector => $e->selector, network => $e->network, station => $e->station, location => $e->location,
        channel => $e->channel, start => $e->start, end => $e->end, sample_rate => $e->sample_rate,
        input_units => $e->input_units, output_units => $e->output_units, sensitivity => $e->sensitivity,
        sensitivity_frequency => $e->sensitivity_frequency, stages => $e->nstages,
        (map { ($_ => $e->$_) } qw(latitude longitude elevation depth azimuth dip stated_sample_rate sensor datalogger
                                   input_units_description output_units_description)),
        ($e->error ? (error => $e->error) : ()), ($e->has_response ? () : (no_response => 1)),
    };
}

sub _csv_field {
    my ($v) = @_;
    return '' unless defined $v;
    return $v unless $v =~ /[",\n\r]/;
    (my $q = $v) =~ s/"/""/g;
    return qq("$q");
}

# The epochs of each file, as a table, CSV or JSON.  Returns the exit code:
# 1 when a file could not be listed, else 0.
sub channels {
    my ($format, @files) = @_;
    my (@rows, $failed);
    my %state = (file => 0, files => scalar @files, epochs => 0, findings => 0);
    for my $file (@files) {
        ++$state{file};
        my $inv = eval { Response::Inventory->open($file) };
        if (!$inv) {
            print STDERR $@ =~ /\n\z/ ? $@ : "$@\n";
            $failed = 1;
            next;
        }
        for my $e ($inv->epochs) {
            push @rows, _row($e);
            ++$state{epochs};
        }
        _progress(\%state);
    }
    _progress(\%state, 1);
    if ($format eq 'json') {
        require JSON::PP;
        print JSON::PP->new->canonical->pretty->encode(\@rows);
    } elsif ($format eq 'csv') {
        print join(',', @COLUMNS, 'note'), "\n";
        for my $r (@rows) {
            my $note = $r->{error} // ($r->{no_response} ? 'no response' : '');
            print join(',', (map { _csv_field($r->{$_}) } @COLUMNS), _csv_field($note)), "\n";
        }
    } else {
        my @cells = map {
            my $r = $_;
            my $sens = defined $r->{sensitivity}
                ? sprintf('%.6g at %g Hz', $r->{sensitivity}, $r->{sensitivity_frequency}) : '-';
            my $note = $r->{error} ? "error: $r->{error}" : $r->{no_response} ? 'no response' : '';
            $note =~ s/\n.*//s;
            my $num = sub { defined $_[0] ? sprintf('%.10g', $_[0]) : '-' };
            [ $r->{selector}, "$r->{start} to $r->{end}", $r->{sample_rate} ? sprintf('%g Hz', $r->{sample_rate}) : '-',
              ($r->{input_units} || '-') . ' -> ' . ($r->{output_units} || '-'), $sens, $r->{stages},
              (map { $num->($r->{$_}) } qw(latitude longitude elevation depth azimuth dip)),
              (map { length $r->{$_} ? $r->{$_} : '-' } qw(sensor datalogger)), $note ]
        } @rows;
        my @head = ('selector', 'epoch', 'rate', 'units', 'sensitivity', 'stages', 'latitude', 'longitude',
                    'elevation_m', 'depth_m', 'azimuth', 'dip', 'sensor', 'datalogger', '');
        my @w = map { length $head[$_] } 0 .. $#head;
        for my $c (@cells) { $w[$_] = length $c->[$_] > $w[$_] ? length $c->[$_] : $w[$_] for 0 .. $#head }
        my $fmt = join('  ', map { "%-${_}s" } @w[0 .. $#w - 1]) . "  %s\n";
        (my $line = sprintf $fmt, @head) =~ s/\s+\n\z/\n/;
        print $line;
        for my $c (@cells) { (my $l = sprintf $fmt, @$c) =~ s/\s+\n\z/\n/; print $l }
    }
    return $failed ? 1 : 0;
}

my %RANK = (note => 0, warning => 1, error => 2);

# The filters of check: the least severity and the codes, each checked.
sub _filters {
    my (%opt) = @_;
    my $least = $opt{severity} // 'note';
    die "severity must be note, warning or error, not '$least'\n" unless exists $RANK{$least};
    my %known = map { $_ => 1 } Response::Inventory::finding_codes();
    my @codes = map { split /,/ } @{ $opt{codes} // [] };
    for my $c (@codes) {
        die "no finding has the code '$c'; the codes: " . join(', ', Response::Inventory::finding_codes()) . "\n"
            unless $known{$c};
    }
    my %want = map { $_ => 1 } @codes;
    return sub { $RANK{ $_[0]{severity} } >= $RANK{$least} && (!@codes || $want{ $_[0]{code} }) };
}

# One finding as a line of the table.
sub _finding_line {
    my ($f) = @_;
    my $where = $f->{stage} ? "stage $f->{stage}" : $f->{epochs} ? 'epochs' : 'channel';
    return "$f->{selector}: $where: $f->{severity} $f->{code}: $f->{text}\n";
}

# The summary line of one name checked.
sub _summary_line {
    my ($s) = @_;
    my $count = sub { my ($n, $what) = @_; "$n $what" . ($n == 1 ? '' : 's') };
    my $line = "$s->{name}: " . $count->($s->{epochs}, 'epoch') . ' checked: '
             . join(', ', map { $count->($s->{$_}, $_) } qw(error warning note));
    $line .= ", $s->{shown} shown" if $s->{filtered};
    $line .= '; ' . $count->($s->{unloaded}, 'epoch') . ' not loaded' if $s->{unloaded};
    $line .= '; ' . $count->($s->{no_response}, 'epoch') . ' without a response' if $s->{no_response};
    return "$line\n";
}

# The findings of every epoch named (a file alone: each of its epochs), and
# those across the epochs of each code, filtered (severity => least
# severity, codes => [codes]) and printed in a format (table: one line
# each and a summary line per name; csv: one row each; json: per name its
# counts and findings).  Returns the exit code: 1 when a load failed, else
# 3 when an error or a warning is among the findings shown, else 0.
sub check {
    my ($opt, @names) = @_;
    my $format = $opt->{format} // 'table';
    my $keep = _filters(severity => $opt->{severity}, codes => $opt->{codes});
    my ($failed, $serious) = (0, 0);
    my %state = (file => 0, files => scalar @names, epochs => 0, findings => 0);
    my @report;
    print "selector,stage,severity,code,text\n" if $format eq 'csv';
    for my $name (@names) {
        ++$state{file};
        my %s = (name => $name, epochs => 0, shown => 0, unloaded => 0, no_response => 0,
                 filtered => (defined $opt->{severity} || scalar @{ $opt->{codes} // [] }) ? 1 : 0, error => 0, warning => 0,
                 note => 0, findings => []);
        my @targets;
        # A selector names a set: its epochs, each under its own selector;
        # one epoch keeps the name as given.
        my $selected = $name =~ /#/ && !-e $name;
        my $inv = eval { Response::Inventory->open($name) };
        if (!$inv) {
            print STDERR $@ =~ /\n\z/ ? $@ : "$@\n";
            $failed = 1;
            next;
        }
        if ($selected && $inv->epochs == 1) {
            @targets = ($name);
        } else {
            for my $e ($inv->epochs) {
                if ($e->error) {
                    (my $why = $e->error) =~ s/\n.*//s;
                    print STDERR $e->selector . ": cannot load: $why\n";
                    $failed = 1;
                    ++$s{unloaded};
                } elsif (!$e->has_response) {
                    print $e->selector . ": no response\n" if $format eq 'table';
                    ++$s{no_response};
                } else {
                    push @targets, $e->selector;
                }
            }
        }
        my @found;
        for my $t (@targets) {
            my @f = eval { Response::Inventory::check($t) };
            if ($@) {
                print STDERR $@ =~ /\n\z/ ? $@ : "$@\n";
                $failed = 1;
                ++$s{unloaded};
                next;
            }
            ++$s{epochs};
            ++$state{epochs};
            push @found, map { +{ selector => $t, %$_ } } @f;
            _progress(\%state);
        }
        my @across = eval { Response::Inventory::check_epochs($name) };
        if ($@) {
            print STDERR $@ =~ /\n\z/ ? $@ : "$@\n";
            $failed = 1;
        }
        push @found, map { +{ selector => $name, epochs => 1, %$_ } } @across;
        for my $f (@found) {
            ++$s{ $f->{severity} };
            next unless $keep->($f);
            ++$s{shown};
            ++$state{findings};
            $serious = 1 if $f->{severity} ne 'note';
            push @{ $s{findings} }, $f;
            if ($format eq 'table') {
                print _finding_line($f);
            } elsif ($format eq 'csv') {
                print join(',', map { _csv_field($_) } $f->{selector}, $f->{stage}, @$f{qw(severity code text)}), "\n";
            }
        }
        print _summary_line(\%s) if $format eq 'table';
        push @report, \%s;
    }
    _progress(\%state, 1);
    if ($format eq 'json') {
        require JSON::PP;
        my @out = map {
            my $s = $_;
            +{ (map { $_ => $s->{$_} } qw(name epochs error warning note shown unloaded no_response)),
               findings => [map { my $f = $_; +{ map { $_ => $f->{$_} } qw(selector stage severity code text) } }
                            @{ $s->{findings} }] }
        } @report;
        print JSON::PP->new->canonical->pretty->encode(\@out);
    }
    return $failed ? 1 : $serious ? 3 : 0;
}

1;
__END__

=head1 NAME

Response::Inventory::Report - the channel listing and the checks of respeval

=head1 SYNOPSIS

  use Response::Inventory::Report;
  my $status = Response::Inventory::Report::channels('table', 'tests/data/stationxml/IU_ANMO_BH.xml');
  my $code = Response::Inventory::Report::check({ severity => 'warning' }, 'tests/data/resp/RESP.BW.FURT..EHZ');

=head1 DESCRIPTION

C<channels(FORMAT, FILE[#SELECTOR]...)> prints one line per channel epoch
of each file, or per epoch its selector matches (its selector, epoch,
output rate, units, sensitivity at its frequency, stage count, place,
orientation, sensor and datalogger; CSV and JSON add the stated sample rate
and the units' descriptions) as a table, CSV or JSON (FORMAT C<table>,
C<csv>, C<json>) and returns 1 when a file could not be listed, else 0.

C<check(\%OPTIONS, NAME...)> checks every epoch named (a file named
without a selector, and a selector that matches several epochs: each of
its epochs, under its own selector) and, for each name, the epochs of each
code together (L<Response::Inventory>'s C<check> and C<check_epochs>).
OPTIONS: C<severity> (the least severity shown: C<note>, C<warning>,
C<error>), C<codes> (an array of finding codes, each maybe several joined
by commas: only those are shown) and C<format>.  C<table> prints one line per
finding, C<FILE#SELECTOR: stage N: severity code: text> (C<channel> for
findings of the whole channel, C<epochs> for those across epochs, whose
selector is the name given), then a summary line per name: its epochs
checked, its findings of each severity, how many the filters show, and its
epochs that could not be loaded or have no response.  C<csv> prints a
header and one row per finding shown (C<selector,stage,severity,code,text>),
C<json> one object per name with those counts (C<name>, C<epochs>,
C<error>, C<warning>, C<note>, C<shown>, C<unloaded>, C<no_response>) and
its C<findings>.  It returns 1 when any epoch could not be loaded, else 3
when an error or a warning is among the findings shown, else 0; it dies
with a message for an unknown severity or code, before it prints anything.
See L<Response::Inventory> and F<docs/checks.md> for the codes and their
limits.

Both show their progress on standard error when it is a terminal (one
updating line: files, epochs, findings so far), and nothing when it is not.

=cut
